// SPDX-License-Identifier: MIT
#include "netrelay/hoststart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pipe.h"

namespace telmox {

// Only these two connect answers count as nobody serving and may lead to a start; any other
// failure goes straight to the retries.
bool NobodyServes(ApiRet connectResult) {
  return connectResult == ApiRet::FileNotFound || connectResult == ApiRet::PipeBusy;
}

ReachResult ReachEngine(const ReachSteps& steps, bool startAllowed, ConnectPolicy policy,
                        Handle* out, bool* started) {
  *started = false;
  // One attempt comes before any start, so a pipe that is already served is used as it is and
  // *started stays false.
  const ApiRet first = steps.connect(out);
  if (!Failed(first)) return ReachResult::Connected;
  if (startAllowed && NobodyServes(first)) {
    if (!steps.startHost()) return ReachResult::StartFailed;
    *started = true;
  }
  bool ended = false;
  // The pause callback is the only place hostEnded is asked, and only after a start: returning
  // false there ends the retries early, and ended records why.
  const ConnectResult r = ConnectWithRetries(
      steps.connect,
      [&](uint32_t ms) {
        // A host mode that has ended will never serve: no point in waiting for it.
        if (*started && steps.hostEnded && steps.hostEnded()) {
          ended = true;
          return false;
        }
        return steps.pause(ms);
      },
      policy, out);
  if (r == ConnectResult::Connected) return ReachResult::Connected;
  // Checked before r, so a wait cut short because host mode ended reads as HostEnded, not
  // Interrupted.
  if (ended) return ReachResult::HostEnded;
  return r == ConnectResult::Interrupted ? ReachResult::Interrupted : ReachResult::NoConnection;
}

StartLock::StartLock(const std::string& pipeName) {
  const std::string socket = PipeSocketPath(pipeName);
  if (socket.empty()) return;
  // O_CLOEXEC keeps the lock descriptor out of programs started by exec while it is held.
  fd_ = open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

StartLock::~StartLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

}  // namespace telmox
