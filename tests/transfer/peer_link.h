// SPDX-License-Identifier: MIT
// A link to a peer program for the end-to-end tests: a socket pair or a pty pair (the
// peer gets the raw pty slave as stdin and stdout, we keep the master), and the peer
// process started on it in a directory of its own.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.h"

namespace telmox::testing {

enum class LinkKind { Socket, Pty };

inline const char* LinkKindName(LinkKind k) { return k == LinkKind::Socket ? "Socket" : "Pty"; }

class PeerLink {
 public:
  explicit PeerLink(LinkKind kind) : kind_(kind) {
    if (kind == LinkKind::Socket) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        ours_ = sv[0];
        theirs_ = sv[1];
      }
    } else {
      ours_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (ours_ >= 0 && ::grantpt(ours_) == 0 && ::unlockpt(ours_) == 0) {
        theirs_ = ::open(::ptsname(ours_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        if (theirs_ >= 0 && ::tcgetattr(theirs_, &t) == 0) {
          ::cfmakeraw(&t);
          ::tcsetattr(theirs_, TCSANOW, &t);
        }
      }
    }
  }
  ~PeerLink() {
    Finish(1);
    if (ours_ >= 0) (void)Close(ours_);
    if (theirs_ >= 0) ::close(theirs_);
  }
  // Hangs up the peer end (a pty then reads as ended).
  void CloseTheirs() {
    if (theirs_ >= 0) ::close(theirs_);
    theirs_ = -1;
  }
  bool ok() const { return ours_ >= 0 && theirs_ >= 0; }
  Handle ours() const { return ours_; }
  int theirs() const { return theirs_; }

  // Starts argv in cwd with the peer end as stdin and stdout (stderr to /dev/null).
  // Our copy of a socket end is closed so the peer's exit reads as the end of the link.
  // A pty slave stays open here: the kernel may drop the last bytes a peer wrote when
  // its slave closes before we read them, which a real serial line never does.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(theirs_, 0);
      ::dup2(theirs_, 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (kind_ == LinkKind::Socket) {
      ::close(theirs_);
      theirs_ = -1;
    }
    return pid_ > 0;
  }

  // The peer's exit status, or -1 when it had to be killed after waitSeconds.
  int Finish(int waitSeconds) {
    if (pid_ <= 0) return status_;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    int st = 0;
    for (;;) {
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        status_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = 0;
    return status_;
  }

 private:
  LinkKind kind_;
  Handle ours_ = -1;
  int theirs_ = -1;
  pid_t pid_ = 0;
  int status_ = -1;
};

}  // namespace telmox::testing
