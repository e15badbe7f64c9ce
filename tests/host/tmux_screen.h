// SPDX-License-Identifier: MIT
// TmuxScreen: a terminal for end-to-end tests. A tmux server of its own (a socket name
// unique to the test process) runs one pane with a command; the test types keys into the
// pane and reads what it shows. The server is killed when the object goes.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/host/driver_caller.h"

namespace telmox::testing {

class TmuxScreen {
 public:
  // Starts the server with a cols x rows pane running command (through /bin/sh).
  TmuxScreen(const std::string& name, const std::string& command, int cols, int rows)
      : socket_("telmox-" + name + "-" + std::to_string(getpid()) + "-" +
                std::to_string(Serial()++)) {
    started_ = Run({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows),
                    command}) == 0;
  }
  ~TmuxScreen() { Run({"kill-server"}); }
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  static bool Available() { return Exec({"tmux", "-V"}, nullptr) == 0; }
  bool Started() const { return started_; }

  // The pane's visible text, row after row.
  std::string Capture() const {
    std::string out;
    Run({"capture-pane", "-p"}, &out);
    return out;
  }
  // Types keys as tmux names them ("Enter", "F1", "Up", "C-c"); each argument is one key or
  // one literal text when literal is set.
  void Keys(const std::vector<std::string>& keys, bool literal = false) const {
    std::vector<std::string> args{"send-keys"};
    if (literal) args.push_back("-l");
    args.insert(args.end(), keys.begin(), keys.end());
    Run(args);
  }
  void Type(const std::string& text) const { Keys({text}, true); }

  // Waits until the pane shows text.
  bool WaitFor(const std::string& text, int ms) const {
    return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, ms);
  }

  // Runs argv without a shell; standard output into out when given. The exit code, or -1.
  static int Exec(const std::vector<std::string>& argvS, std::string* out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return -1;
    }
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(out ? fds[1] : null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (const auto& a : argvS) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0 && out) out->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
 private:
  static std::atomic<int>& Serial() {
    static std::atomic<int> n{0};
    return n;
  }

  int Run(const std::vector<std::string>& args, std::string* out = nullptr) const {
    std::vector<std::string> argv{"tmux", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, out);
  }



  std::string socket_;
  bool started_ = false;
};

}  // namespace telmox::testing
