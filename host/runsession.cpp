// SPDX-License-Identifier: MIT
#include "host/runsession.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "host/eventlog.h"
#include "platform/process.h"

extern char** environ;

namespace telmox {
namespace {

std::atomic<EndRequest*> gEnd{nullptr};
std::atomic<pid_t> gInstance{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<EndRequest*>::is_always_lock_free);

void OnEndSignal(int) {
  const int saved = errno;
  if (EndRequest* end = gEnd.load()) end->Request();
  const pid_t pid = gInstance.load();
  if (pid > 0) kill(pid, SIGTERM);
  errno = saved;
}

// Collects pid; with block off, false while it still runs.
bool Reap(pid_t pid, bool block, int* status) {
  for (;;) {
    const pid_t r = waitpid(pid, status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      *status = -1;
      return true;
    }
  }
}

// Sleeps until pid ends or end is requested; once it is, asks the instance to end and
// kills it when the grace time has passed. The wait status, -1 when it is unknown.
int WaitInstance(pid_t pid, FdWaiter& waiter, const EndRequest& end) {
  // A pidfd where the kernel has them; else a blocking waitpid(), which an end signal
  // interrupts.
  const Handle ended = ChildEndEvent(pid);
  int status = -1;
  while (!end.Requested()) {
    if (ended != kNoHandle) {
      const int fds[] = {ended, end.fd()};
      if (waiter.WaitReadable(fds, FdWaiter::kForever) == 0) break;
    } else {
      const pid_t r = waitpid(pid, &status, 0);
      if (r == pid) return status;
      if (r < 0 && errno != EINTR) return -1;
    }
  }
  bool reaped = false;
  if (end.Requested()) {
    kill(pid, SIGTERM);
    const int fds[] = {ended};
    if (waiter.WaitReadable(fds, kInstanceEndGraceMs) != 0) {
      reaped = Reap(pid, false, &status);
      if (!reaped) kill(pid, SIGKILL);
    }
  }
  if (ended != kNoHandle) close(ended);
  if (!reaped) Reap(pid, true, &status);
  return status;
}

}  // namespace

void InstallHostEndSignals() {
  gEnd.store(&HostEndRequest());
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocking wait returns and sees the request
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

pid_t RunningInstance() { return gInstance.load(); }

bool RunSessionInstance(const std::string& program, const std::string& block,
                        const InstanceHandOver& handOver, FdWaiter& waiter,
                        const EndRequest& end) {
  std::string nul = block;
  for (char& c : nul)
    if (c == '!') c = '\0';
  const std::string path = ResolveProgram(program);
  if (path.empty()) return false;
  std::vector<std::string> args = ArgBlockToArgv(nul);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment as it is, with the hand-over's entries in place of those they name,
  // and the event log's path for the instance's own entries (files transferred).
  std::vector<std::string> added = handOver.env;
  if (const std::string log = EventLogEnvironmentEntry(); !log.empty()) added.push_back(log);
  std::vector<std::string> envText;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(added.begin(), added.end(),
                     [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
      envText.push_back(entry);
  }
  envText.insert(envText.end(), added.begin(), added.end());
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int keep[] = {static_cast<int>(handOver.line)};
  const size_t keepCount = handOver.line != kNoHandle ? 1 : 0;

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
    // Only the standard handles and the line reach the instance (and the user's program).
    KeepOnlyDescriptors(keep, keepCount);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) gInstance.store(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return false;
  const int status = WaitInstance(pid, waiter, end);
  gInstance.store(0);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StartServerProgram(const std::string& program, const std::string& arguments, pid_t* pid) {
  std::vector<std::string> argv{program};
  for (auto& a : SplitArgs(arguments)) argv.push_back(a);
  return !Failed(StartDetached(program, argv, pid));
}

}  // namespace telmox
