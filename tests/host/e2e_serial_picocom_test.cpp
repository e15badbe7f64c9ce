// SPDX-License-Identifier: MIT
// Host mode on a direct cable (line type C) end to end: the line is one pty, the caller is
// picocom in a tmux pane on a second pty, and the test is the cable between the two.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "host_support.h"
#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"
#include "tests/host/tmux_screen.h"

using namespace telmox::testing;

namespace {

constexpr int kStepMs = 20000;

// Two pty pairs joined at their master ends: what is written to one slave can be read from
// the other, like a null-modem cable between two serial ports.
class PtyCable {
 public:
  PtyCable() {
    for (End& e : ends_) {
      char name[128] = {};
      // Raw from the start: a slave in the default mode would echo what the cable brings
      // back into the cable before the program at that end sets its own mode.
      termios raw{};
      cfmakeraw(&raw);
      cfsetspeed(&raw, B38400);
      if (openpty(&e.master, &e.slave, name, &raw, nullptr) != 0) return;
      // The slaves stay open here so that a master never reads end-of-file while a side
      // closes and opens its port again.
      fcntl(e.master, F_SETFD, FD_CLOEXEC);
      fcntl(e.slave, F_SETFD, FD_CLOEXEC);
      fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
      e.path = name;
    }
    ok_ = true;
    thread_ = std::thread([this] { Carry(); });
  }
  ~PtyCable() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (End& e : ends_) {
      if (e.master >= 0) close(e.master);
      if (e.slave >= 0) close(e.slave);
    }
  }
  bool Ok() const { return ok_; }
  const std::string& PathA() const { return ends_[0].path; }
  const std::string& PathB() const { return ends_[1].path; }
  // Everything that went from side A to side B so far.
  std::string FromA() {
    std::lock_guard<std::mutex> l(m_);
    return fromA_;
  }

 private:
  struct End {
    int master = -1, slave = -1;
    std::string path;
  };

  void Carry() {
    while (!stop_) {
      pollfd p[2] = {{ends_[0].master, POLLIN, 0}, {ends_[1].master, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = read(ends_[i].master, buf, sizeof buf);
        if (n <= 0) continue;
        if (i == 0) {
          std::lock_guard<std::mutex> l(m_);
          fromA_.append(buf, static_cast<size_t>(n));
        }
        WriteAll(ends_[1 - i].master, buf, static_cast<size_t>(n));
      }
    }
  }
  void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0 && !stop_) {
      const ssize_t n = write(fd, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
      }
    }
  }

  End ends_[2];
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string fromA_;
  std::thread thread_;
};

TEST(HostModeOnADirectCable, PicocomCallerPressesEnterLogsOnWorksAndLeaves) {
  if (!TmuxScreen::Available()) GTEST_SKIP() << "tmux is not installed";
  if (access("/usr/bin/picocom", X_OK) != 0) GTEST_SKIP() << "picocom is not installed";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("pipes").c_str(), 0700), 0);
  // COM1 at 38400 baud, line type C, the engine not watching the carrier.
  dir.Write("TELMOX.CFG",
            "COM1;8;1;N;N;N;N;38400;0;0;0;0;0;C;600;100;N;14;N;_;WELCOME.TXT;EVENTS.LOG;_;1;5000\r\n"
            "guest;s3cret;_;/bin/sh;Y;_;_\r\n");
  dir.Write("WELCOME.TXT", "Welcome to the cable test host\r\n");
  auto log = [&] { return ReadWholeFile(dir.File("EVENTS.LOG")); };

  PtyCable cable;
  ASSERT_TRUE(cable.Ok());
  TmuxScreen pane("cable", "picocom -b 38400 --noreset --nolock " + cable.PathB() +
                               "; echo PICOCOM-ENDED; sleep 120", 100, 30);
  ASSERT_TRUE(pane.Started());
  // picocom first: it empties its port's input when it opens it.
  ASSERT_TRUE(pane.WaitFor("Terminal ready", kStepMs)) << pane.Capture();
  HostProcess host;
  ASSERT_TRUE(host.Start(BuiltProgram("telmox"), {"-c", "TELMOX.CFG"}, dir.File(""),
                         {"TELMOX_COM1=" + cable.PathA(), "TELMOX_PIPE_DIR=" + dir.File("pipes"),
                          "TELMOX_HOST_WAITS=1", "PS1=prompt> ", "TERM=", "DEBUG=OFF"}));

  // A direct line counts as connected at once; host mode asks for Enter to set the speed.
  // The request may not reach the pane (see below), so Enter is pressed until the log-on
  // prompt comes; an Enter too many is discarded when the log-on starts.
  ASSERT_TRUE(WaitUntil([&] {
    pane.Keys({"Enter"});
    return pane.WaitFor("Enter user name:", 3000);
  }, kStepMs)) << pane.Capture() << log();
  EXPECT_NE(log().find(" Carrier detected\r\n"), std::string::npos)
      << log();
  // Not checked: the speed request, the welcome file and the banner. Host mode empties the
  // line's output buffer right after writing them, and a pty discards what its other end
  // has not read yet, so on a pty line they arrive or not by chance.

  pane.Type("guest");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Enter password:", kStepMs)) << pane.Capture();
  pane.Type("s3cret");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("prompt>", kStepMs)) << pane.Capture() << log();
  pane.Type("echo cable-$((6*7))");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("cable-42", kStepMs)) << pane.Capture();
  EXPECT_EQ(cable.FromA().find("s3cret"), std::string::npos) << "the password is not sent back";

  pane.Type("exit");
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitUntil([&] { return CountOf(log(), " Returning to host mode") == 1; }, kStepMs))
      << log() << pane.Capture();
  ASSERT_TRUE(WaitUntil([&] { return host.Children().empty(); }, kStepMs));

  const int status = host.Stop(SIGTERM, kStepMs);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(log().find(" Telmox terminated"), std::string::npos) << log();

  // picocom ends on its escape key and Ctrl-X.
  pane.Keys({"C-a", "C-x"});
  EXPECT_TRUE(pane.WaitFor("PICOCOM-ENDED", kStepMs)) << pane.Capture();
}

}  // namespace
