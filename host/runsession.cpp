// SPDX-License-Identifier: MIT
#include "host/runsession.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

extern char** environ;

namespace telmox {
namespace {

std::atomic<bool> gEndRequested{false};
std::atomic<pid_t> gInstance{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void OnEndSignal(int) {
  const int saved = errno;
  gEndRequested.store(true);
  const pid_t pid = gInstance.load();
  if (pid > 0) kill(pid, SIGTERM);
  errno = saved;
}

// Waits for pid; once an end request is seen, asks the instance to end and kills it
// when the grace time has passed.
int WaitInstance(pid_t pid) {
  int status = 0;
  bool asked = false;
  uint32_t askedAt = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, asked ? WNOHANG : 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (gEndRequested.load()) {
      if (!asked) {
        kill(pid, SIGTERM);
        asked = true;
        askedAt = MillisNow();
      } else if (MillisNow() - askedAt > kInstanceEndGraceMs) {
        kill(pid, SIGKILL);
      }
    }
    if (asked) SleepMs(20);
  }
}

}  // namespace

void InstallHostEndSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocking wait returns and sees the request
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool HostEndRequested() { return gEndRequested.load(); }
void RequestHostEnd() { gEndRequested.store(true); }
pid_t RunningInstance() { return gInstance.load(); }

bool RunSessionInstance(const std::string& program, const std::string& block) {
  std::string nul = block;
  for (char& c : nul)
    if (c == '!') c = '\0';
  const std::string path = ResolveProgram(program);
  if (path.empty()) return false;
  std::vector<std::string> args = ArgBlockToArgv(nul);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The end signals are held back across the fork, so the instance's pid is known to the
  // handler before a signal can be taken.
  sigset_t block_, old;
  sigemptyset(&block_);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&block_, sig);
  sigprocmask(SIG_BLOCK, &block_, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // Host mode ignores or catches signals the instance must get as usual.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN})
      signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.c_str(), argv.data(), environ);
    _exit(127);
  }
  if (pid > 0) gInstance.store(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return false;
  if (gEndRequested.load()) kill(pid, SIGTERM);
  const int status = WaitInstance(pid);
  gInstance.store(0);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StartServerProgram(const std::string& program, const std::string& arguments, pid_t* pid) {
  std::vector<std::string> argv{program};
  for (auto& a : SplitArgs(arguments)) argv.push_back(a);
  return !Failed(StartDetached(program, argv, pid));
}

}  // namespace telmox
