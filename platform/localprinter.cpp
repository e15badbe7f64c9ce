// SPDX-License-Identifier: MIT
#include "platform/localprinter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"

// environ is handed to posix_spawn, so the print command sees this process's environment.
extern char** environ;

namespace telmox {

std::string LocalPrintCommandFromEnvironment() {
  // A set variable wins even when empty: getenv then gives "", so an empty command is returned and
  // lp is never looked up.
  if (const char* v = std::getenv(kPrintCommandVariable)) return v;
  return ResolveProgram("lp").empty() ? std::string() : std::string("lp");
}

LocalPrinter::~LocalPrinter() {
  DropJob();
  Reap(false);
}

void LocalPrinter::DropJob() {
  if (spool_ >= 0) ::close(spool_);
  spool_ = -1;
  failed_ = false;
}

ApiRet LocalPrinter::BeginJob() {
  // Closes any unfinished spool and collects finished commands before a new file is made.
  DropJob();
  Reap(false);
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/telmox-print-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return ApiRetFromErrno(errno);
  (void)::unlink(name.c_str());  // the job has no name anyone else could open
  spool_ = fd;
  return ApiRet::Ok;
}

ApiRet LocalPrinter::Write(const uint8_t* data, size_t n) {
  if (spool_ < 0) return ApiRet::InvalidHandle;
  while (n > 0) {
    const ssize_t w = ::write(spool_, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as a full device (ENOSPC); failed_ then keeps EndJob from
    // printing a partial job.
    if (w <= 0) {
      failed_ = true;
      return ApiRetFromErrno(w < 0 ? errno : ENOSPC);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return ApiRet::Ok;
}

ApiRet LocalPrinter::EndJob() {
  if (spool_ < 0) return ApiRet::InvalidHandle;
  // The offset is rewound because the child's standard input shares this open file description and
  // must start at the job's first byte.
  if (failed_ || ::lseek(spool_, 0, SEEK_SET) != 0) {
    DropJob();
    return ApiRet::WriteFault;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copy on standard input loses close-on-exec, so the child keeps the spool although
  // spool_ was opened with O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, spool_, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&defaults, sig);
  // An empty mask and default dispositions for these signals keep the command from inheriting
  // blocked or ignored signals.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own: the end of the user's session does not take the job with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  std::string sh = "sh", dashC = "-c", cmd = command_;
  char* argv[] = {sh.data(), dashC.data(), cmd.data(), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's spool descriptor is closed whether or not the spawn worked.
  DropJob();
  if (err != 0) return ApiRetFromErrno(err);
  running_.push_back(pid);
  return ApiRet::Ok;
}

void LocalPrinter::Reap(bool wait) {
  for (size_t i = 0; i < running_.size();) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(running_[i], &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // 0 means WNOHANG found the child still running; any other result, an error included, drops
    // the pid from the list.
    if (r == 0) {
      ++i;
      continue;
    }
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace telmox
