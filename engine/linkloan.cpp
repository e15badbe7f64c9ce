// SPDX-License-Identifier: MIT
#include "engine/linkloan.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/pipe.h"

namespace telmox {

namespace {
constexpr const char* kLoanSocketPrefix = "KVT";  // followed by the session number
}  // namespace

std::string LinkLoanPipeName(uint32_t session) {
  return std::string("\\PIPE\\") + kLoanSocketPrefix + std::to_string(session);
}

bool LinkLoan::Create(const std::string& pipeName) {
  // Sessions killed outright leave their sockets behind; nothing else removes them.
  (void)RemoveStaleSessionSockets(kLoanSocketPrefix);
  if (!Failed(socket_.Listen(pipeName))) return true;
  // The session goes on without loans; say why when the pipe folder is the reason.
  if (const std::string why = PipeDirProblem(); !why.empty())
    std::fprintf(stderr, "Telmox: no link loan: %s\n", why.c_str());
  return false;
}

void LinkLoan::Run(std::stop_token stop) {
  if (!socket_.listening()) return;
  while (!stop.stop_requested()) ServeOne(stop);
}

void LinkLoan::ServeOne(std::stop_token stop) {
  std::stop_callback wakeOnStop(stop, [this] { wake_.Signal(); });
  Handle conn = kNoHandle;
  if (Failed(socket_.Accept(wake_, &conn))) {
    wake_.Drain();
    return;
  }
  // The request, unless the session ends first or the client goes without one.
  uint8_t req[2];
  size_t total = 0;
  pollfd fds[2] = {{conn, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  while (total < 2 && !stop.stop_requested()) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents) break;
    const ssize_t n = ::read(conn, req + total, 2 - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  if (total == 2) Serve(static_cast<uint16_t>(req[0] | (req[1] << 8)), conn);
  ::close(conn);
}

void LinkLoan::Serve(uint16_t request, Handle conn) {
  if (request == 0xFFFF) {
    if (p_.allowTaskSwitch.load()) p_.screens.ToggleBase();
    return;
  }
  const uint8_t ok = 0;
  size_t written = 0;
  if (request == static_cast<uint16_t>(p_.link.handle())) {
    if (!loanActive_.load()) {  // asked twice: the locks are already ours
      p_.link.readLock.Lock();
      p_.link.writeLock.Lock();
      loanActive_.store(true);
      (void)DrainOutput(p_.link.handle());
    }
    (void)Write(conn, &ok, 1, &written);
    return;
  }
  GiveBack();
  p_.forceUpdate.store(true);
  if (p_.screenChanged) p_.screenChanged();
}

void LinkLoan::GiveBack() {
  if (loanActive_.exchange(false)) {
    p_.link.readLock.Unlock();
    p_.link.writeLock.Unlock();
  }
}

}  // namespace telmox
