// SPDX-License-Identifier: MIT
// TelmoxSession: the real telmox program on a real link, driven from the caller's side.
// The link is a socket pair (a pipe link) or a pty pair (a serial line); the test keeps
// the far end, types bytes into it and watches a RemoteTerminal fed with what telmox
// sends, waiting on conditions with deadlines. The end-of-session record is taken out of
// the picture and noted. Standard output and the exit code are collected. Optionally
// telmox runs on an operator's terminal (a pty of its own) whose picture is kept too.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/screenpacket.h"
#include "tests/fakes/remote_terminal.h"

extern char** environ;

namespace telmox::testing {

enum class LinkKind { Socket, Pty };

// A fresh directory for scripts and marker files, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/telmox-e2e-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file in the directory and returns its path. Programs' command lines are
  // cut to 255 characters each, so longer shell scripts travel as files.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

inline const char* LinkKindName(LinkKind k) { return k == LinkKind::Socket ? "socket" : "pty"; }

class TelmoxSession {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TelmoxSession(std::string program) : program_(std::move(program)) {}
  ~TelmoxSession() {
    if (pid_ > 0 && !exited_) {
      // Ask for the normal end first, so the session's program goes with it.
      kill(pid_, SIGTERM);
      if (WaitExit(15000) < 0 && !exited_) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
      }
    }
    CloseFd(link_);
    CloseFd(out_);
  }
  TelmoxSession(const TelmoxSession&) = delete;
  TelmoxSession& operator=(const TelmoxSession&) = delete;

  // Before Start: telmox gets an 80 x 25 operator's terminal as its standard handles
  // instead of /dev/null and a pipe; what it shows there is output() and operatorScreen().
  void WithOperatorTerminal() { operatorMode_ = true; }

  // Starts telmox -l <fd> <options> -e <command...> with env entries ("NAME=value")
  // added to this process's environment. False when the link or the process could not
  // be made.
  bool Start(LinkKind kind, const std::vector<std::string>& options,
             const std::vector<std::string>& command, const std::vector<std::string>& env = {}) {
    kind_ = kind;
    int near = -1, far = -1;
    if (kind == LinkKind::Socket) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
      near = fds[0];
      far = fds[1];
    } else {
      if (openpty(&near, &far, nullptr, nullptr, nullptr) != 0) return false;
      fcntl(near, F_SETFD, FD_CLOEXEC);
      fcntl(far, F_SETFD, FD_CLOEXEC);
      // The remote end of a serial line hands bytes over unchanged.
      termios t;
      if (tcgetattr(near, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(near, TCSANOW, &t);
      }
    }
    int outPipe[2];
    if (operatorMode_) {
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, &ws) != 0) outPipe[0] = -1;
      if (outPipe[0] >= 0) {
        fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
      }
    } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
      outPipe[0] = -1;
    }
    if (outPipe[0] < 0) {
      close(near);
      close(far);
      return false;
    }
    std::vector<std::string> args{program_, "-l", std::to_string(far)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-e");
    args.insert(args.end(), command.begin(), command.end());
    std::vector<std::string> envS = MergedEnvironment(env);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envS) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], 1);
      dup2(outPipe[1], 2);
      if (operatorMode_) {
        setsid();
        ioctl(outPipe[1], TIOCSCTTY, 0);
        dup2(outPipe[1], 0);
      } else {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
      }
      fcntl(far, F_SETFD, 0);
      signal(SIGPIPE, SIG_DFL);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(far);
    if (pid_ < 0) {
      close(near);
      close(outPipe[0]);
      return false;
    }
    link_ = near;
    out_ = outPipe[0];
    fcntl(link_, F_SETFL, O_NONBLOCK);
    fcntl(out_, F_SETFL, O_NONBLOCK);
    return true;
  }

  // Bytes the caller types, written to the link in one piece.
  void Type(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size() && link_ >= 0) {
      const ssize_t n = write(link_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{link_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        return;
      }
    }
  }

  // Bytes the operator types on the operator's terminal.
  void OperatorType(std::string_view bytes) {
    if (operatorMode_ && out_ >= 0) (void)!write(out_, bytes.data(), bytes.size());
  }

  // Pumps the link and standard output until cond holds on the remote picture, or
  // until timeoutMs have passed. True when it holds.
  bool WaitFor(const std::function<bool(const RemoteTerminal&)>& cond, int timeoutMs) {
    return WaitOn(remote_, cond, timeoutMs);
  }
  // The same for the operator's picture.
  bool WaitForOperator(const std::function<bool(const RemoteTerminal&)>& cond, int timeoutMs) {
    return WaitOn(operator_, cond, timeoutMs);
  }
  // Any row of the remote picture contains text.
  bool WaitForText(std::string_view text, int timeoutMs) {
    const std::string t(text);
    return WaitFor([&t](const RemoteTerminal& r) { return r.Shows(t); }, timeoutMs);
  }
  // Pumps until standard output contains text.
  bool WaitForOutput(std::string_view text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stdout_.find(text) == std::string::npos) {
      const auto left = MsUntil(deadline);
      if (left <= 0 || out_ < 0) return false;
      if (!PumpOnce(static_cast<int>(std::min<long long>(left, 200)))) return false;
    }
    return true;
  }

  // Waits for telmox to end, pumping meanwhile, then reads what is left on its output
  // and (briefly) on the link. The exit code (128 + the signal for a death by signal),
  // or -1 on a time-out.
  int WaitExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
      CheckExit();
      if (exited_) break;
      const auto left = MsUntil(deadline);
      if (left <= 0) return -1;
      if (!PumpOnce(static_cast<int>(std::min<long long>(left, 100)))) PauseMs(20);
    }
    const auto drainEnd = Clock::now() + std::chrono::milliseconds(2000);
    while ((out_ >= 0 || (link_ >= 0 && !linkEnded_)) && MsUntil(drainEnd) > 0)
      if (!PumpOnce(static_cast<int>(std::max<long long>(MsUntil(drainEnd), 1)))) break;
    return exitCode_;
  }

  // Waits until the link shows its end (socket end of file, pty without slaves).
  bool WaitLinkEnd(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!linkEnded_ && link_ >= 0) {
      const auto left = MsUntil(deadline);
      if (left <= 0) return false;
      if (!PumpOnce(static_cast<int>(std::min<long long>(left, 200))) && !linkEnded_) PauseMs(20);
    }
    return linkEnded_;
  }

  // The caller hangs up: the far end of the link goes away.
  void CloseLink() {
    CloseFd(link_);
    linkEnded_ = true;
  }

  // True while telmox is running (reaps it when it has ended).
  bool Running() {
    CheckExit();
    return pid_ > 0 && !exited_;
  }

  const RemoteTerminal& remote() const { return remote_; }
  const RemoteTerminal& operatorScreen() const { return operator_; }
  const std::string& output() const { return stdout_; }
  const std::string& received() const { return received_; }
  bool endRecordSeen() const { return endRecord_; }
  bool linkEnded() const { return linkEnded_; }
  int exitCode() const { return exitCode_; }
  pid_t pid() const { return pid_; }
  LinkKind kind() const { return kind_; }

  static void PauseMs(int ms) { poll(nullptr, 0, ms); }

 private:
  static long long MsUntil(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  }
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  static std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  bool WaitOn(const RemoteTerminal& screen, const std::function<bool(const RemoteTerminal&)>& cond,
              int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (cond(screen)) return true;
      const auto left = MsUntil(deadline);
      if (left <= 0) return false;
      // When nothing more can arrive the picture is final.
      if (!PumpOnce(static_cast<int>(std::min<long long>(left, 200)))) return cond(screen);
    }
  }

  void CheckExit() {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // A death by signal reads as a shell shows it (128 + the signal), so a failing
      // check names the signal; -1 stays "still running".
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  // Waits up to timeoutMs for bytes on the link or the output and takes them in.
  // False when neither can bring anything more.
  bool PumpOnce(int timeoutMs) {
    pollfd p[2];
    int n = 0;
    const bool watchLink = link_ >= 0 && !linkEnded_;
    if (watchLink) p[n++] = pollfd{link_, POLLIN, 0};
    if (out_ >= 0) p[n++] = pollfd{out_, POLLIN, 0};
    if (n == 0) {
      CheckExit();
      return false;
    }
    if (poll(p, static_cast<nfds_t>(n), timeoutMs) <= 0) {
      CheckExit();
      return true;
    }
    char buf[8192];
    for (int i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      const ssize_t got = read(p[i].fd, buf, sizeof buf);
      if (p[i].fd == link_) {
        if (got > 0)
          TakeLinkBytes(buf, static_cast<size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
          EndOfLink();
      } else {
        if (got > 0) {
          stdout_.append(buf, static_cast<size_t>(got));
          if (operatorMode_) operator_.FeedUtf8(std::string_view(buf, static_cast<size_t>(got)));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR))
          CloseFd(out_);
      }
    }
    CheckExit();
    return true;
  }

  // The end record never reaches the picture; a piece of it waits for the rest.
  void TakeLinkBytes(const char* data, size_t n) {
    received_.append(data, n);
    held_.append(data, n);
    const std::string_view end(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);
    if (kind_ == LinkKind::Socket) {
      if (const size_t at = held_.find(end); at != std::string::npos) {
        endRecord_ = true;
        held_.erase(at, end.size());
      }
    }
    size_t keep = 0;
    if (kind_ == LinkKind::Socket && !endRecord_) {
      for (size_t k = std::min(held_.size(), end.size() - 1); k > 0; --k) {
        if (held_.compare(held_.size() - k, k, end.substr(0, k)) == 0) {
          keep = k;
          break;
        }
      }
    }
    remote_.Feed(std::string_view(held_).substr(0, held_.size() - keep));
    held_.erase(0, held_.size() - keep);
  }

  void EndOfLink() {
    remote_.Feed(held_);
    held_.clear();
    linkEnded_ = true;
  }

  std::string program_;
  LinkKind kind_ = LinkKind::Socket;
  pid_t pid_ = -1;
  int link_ = -1;
  int out_ = -1;
  bool operatorMode_ = false;
  bool exited_ = false;
  int exitCode_ = -1;
  bool linkEnded_ = false;
  bool endRecord_ = false;
  std::string stdout_;
  std::string received_;
  std::string held_;
  RemoteTerminal remote_;
  RemoteTerminal operator_;
};

}  // namespace telmox::testing
