// SPDX-License-Identifier: MIT
// Helpers for running host mode as the real program: HostProcess starts `telmox` in a
// folder and looks at what it holds (children, open handles); PipeCaller is a caller on
// the host's pipe that keeps the bytes it received and the screen a terminal would show
// for them. Used by the end-to-end tests and by the host benchmark.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace telmox::testing {

// Polls cond every few milliseconds until it holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline size_t CountOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HostProcess {
 public:
  HostProcess() = default;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts program in dir with args; env entries ("NAME=value") are added. Standard
  // input is /dev/null, standard output and error go to dir/host.out.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, const std::vector<std::string>& env) {
    outPath_ = dir + "/host.out";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<std::string> argvS{program};
      argvS.insert(argvS.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argvS) argv.push_back(a.data());
      argv.push_back(nullptr);
      signal(SIGPIPE, SIG_DFL);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return true;
  }

  pid_t Pid() const { return pid_; }
  std::string Output() const { return ReadWholeFile(outPath_); }

  // Sends sig and waits up to ms for the end; the exit status, or -1.
  int Stop(int sig, int ms) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    return Wait(ms);
  }
  // Waits up to ms for the program to end by itself.
  int Wait(int ms) {
    if (pid_ <= 0) return -1;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    if (!ended) return -1;
    pid_ = 0;
    return status;
  }

  // Processes whose parent is the host.
  std::vector<pid_t> Children() const { return ChildrenOf(pid_); }
  static std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string stat = ReadWholeFile("/proc/" + std::string(e->d_name) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
        out.push_back(pid);
    }
    closedir(d);
    return out;
  }

  // The host's open handles, and how many of them are sockets.
  std::vector<std::string> OpenHandles() const {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      out.push_back(std::string(e->d_name) + " -> " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"));
    }
    closedir(d);
    return out;
  }
  size_t SocketCount() const {
    size_t n = 0;
    for (const auto& h : OpenHandles()) n += h.find("socket:") != std::string::npos;
    return n;
  }

 private:
  pid_t pid_ = 0;
  std::string outPath_;
};

// A caller on a local pipe of the host: the socket at path.
class PipeCaller {
 public:
  PipeCaller() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~PipeCaller() {
    Hang();
    vterm_free(vt_);
  }
  PipeCaller(const PipeCaller&) = delete;
  PipeCaller& operator=(const PipeCaller&) = delete;

  // Host mode binds its socket name before it listens: a refused or missing name is
  // tried again for up to five seconds.
  bool Connect(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    for (int tries = 0; tries < 500; ++tries) {
      Hang();
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      if (errno != ECONNREFUSED && errno != ENOENT) return false;
      usleep(10000);
    }
    return false;
  }
  void Hang() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Send(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Waits until the received bytes hold text (from the byte `from` on).
  bool WaitFor(std::string_view text, int ms, size_t from = 0) {
    return Pump([&] { return received.find(text, std::min(from, received.size())) != std::string::npos; }, ms);
  }
  // Waits until the terminal screen shows text.
  bool WaitForScreen(std::string_view text, int ms) {
    return Pump([&] { return ScreenText().find(text) != std::string::npos; }, ms);
  }
  // Waits until the host ends the connection.
  bool WaitClosed(int ms) { return Pump([&] { return closed; }, ms); }

  // The screen, row after row, each row ended by a line feed.
  std::string ScreenText() const {
    std::string out;
    for (int row = 0; row < 25; ++row) {
      char buf[81 * 4] = {};
      VTermRect r{row, row + 1, 0, 80};
      const size_t n = vterm_screen_get_text(screen_, buf, sizeof buf - 1, r);
      out.append(buf, n);
      out.push_back('\n');
    }
    return out;
  }

  std::string received;
  bool closed = false;
  size_t mark = 0;  // where the search for the next prompt starts

 private:
  bool Pump(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || closed) return done();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        continue;
      }
      received.append(buf, static_cast<size_t>(n));
      vterm_input_write(vt_, buf, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace telmox::testing
