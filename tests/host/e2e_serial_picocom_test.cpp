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

// Host mode on side A of the cable (COM1 at 38400 baud, line type C, the engine not
// watching the carrier) and picocom on side B in a tmux pane, with the user line given.
class CableCall {
 public:
  explicit CableCall(const std::string& userLine)
      : pane_("cable", "picocom -b 38400 --noreset --nolock " + cable_.PathB() +
                           "; echo PICOCOM-ENDED; sleep 120", 100, 30) {
    EXPECT_EQ(mkdir(dir_.File("pipes").c_str(), 0700), 0);
    dir_.Write("TELMOX.CFG",
               "COM1;8;1;N;N;N;N;38400;0;0;0;0;0;C;600;100;N;14;N;_;WELCOME.TXT;EVENTS.LOG;_;1;"
               "5000\r\n" + userLine + "\r\n");
    dir_.Write("WELCOME.TXT", "Welcome to the cable test host\r\n");
  }
  TempDir& dir() { return dir_; }
  PtyCable& cable() { return cable_; }
  const TmuxScreen& pane() const { return pane_; }
  HostProcess& host() { return host_; }
  std::string Log() const { return ReadWholeFile(dir_.File("EVENTS.LOG")); }

  // Starts host mode once picocom is ready, presses Enter until the log-on prompt comes
  // and logs on as guest with password s3cret.
  void StartAndLogOn() {
    ASSERT_TRUE(cable_.Ok());
    ASSERT_TRUE(pane_.Started());
    // picocom first: it empties its port's input when it opens it.
    ASSERT_TRUE(pane_.WaitFor("Terminal ready", kStepMs)) << pane_.Capture();
    ASSERT_TRUE(host_.Start(BuiltProgram("telmox"), {"-c", "TELMOX.CFG"}, dir_.File(""),
                            {"TELMOX_COM1=" + cable_.PathA(),
                             "TELMOX_PIPE_DIR=" + dir_.File("pipes"), "TELMOX_HOST_WAITS=1",
                             "PS1=prompt> ", "TERM=", "DEBUG=OFF"}));
    // A direct line counts as connected at once; host mode asks for Enter to set the speed.
    // The request may not reach the pane (see below), so Enter is pressed until the log-on
    // prompt comes; an Enter too many is discarded when the log-on starts.
    ASSERT_TRUE(WaitUntil([&] {
      pane_.Keys({"Enter"});
      return pane_.WaitFor("Enter user name:", 3000);
    }, kStepMs)) << pane_.Capture() << Log();
    EXPECT_NE(Log().find(" Carrier detected\r\n"), std::string::npos) << Log();
    // Not checked: the speed request, the welcome file and the banner. Host mode empties
    // the line's output buffer right after writing them, and a pty discards what its other
    // end has not read yet, so on a pty line they arrive or not by chance.
    pane_.Type("guest");
    pane_.Keys({"Enter"});
    ASSERT_TRUE(pane_.WaitFor("Enter password:", kStepMs)) << pane_.Capture();
    pane_.Type("s3cret");
    pane_.Keys({"Enter"});
    ASSERT_TRUE(pane_.WaitFor("prompt>", kStepMs)) << pane_.Capture() << Log();
  }

  // Leaves the shell, stops host mode and picocom.
  void LeaveAndStop() {
    pane_.Type("exit");
    pane_.Keys({"Enter"});
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == 1; }, kStepMs))
        << Log() << pane_.Capture();
    ASSERT_TRUE(WaitUntil([&] { return host_.Children().empty(); }, kStepMs));
    const int status = host_.Stop(SIGTERM, kStepMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Log().find(" Telmox terminated"), std::string::npos) << Log();
    // picocom ends on its escape key and Ctrl-X.
    pane_.Keys({"C-a", "C-x"});
    EXPECT_TRUE(pane_.WaitFor("PICOCOM-ENDED", kStepMs)) << pane_.Capture();
  }

 private:
  TempDir dir_;
  PtyCable cable_;
  TmuxScreen pane_;
  HostProcess host_;
};

bool PicocomAvailable() {
  return TmuxScreen::Available() && access("/usr/bin/picocom", X_OK) == 0;
}

TEST(HostModeOnADirectCable, PicocomCallerPressesEnterLogsOnWorksAndLeaves) {
  if (!PicocomAvailable()) GTEST_SKIP() << "tmux or picocom is not installed";
  CableCall call("guest;s3cret;_;/bin/sh;Y;_;_");
  call.StartAndLogOn();
  if (HasFatalFailure()) return;
  const TmuxScreen& pane = call.pane();
  pane.Type("echo cable-$((6*7))");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("cable-42", kStepMs)) << pane.Capture();
  EXPECT_EQ(call.cable().FromA().find("s3cret"), std::string::npos)
      << "the password is not sent back";
  call.LeaveAndStop();
}

// A caller whose user line names the UTF-8 description: box lines, accented letters and
// the service menu's frame arrive as UTF-8, a character code page 437 lacks as "?", and
// what picocom sends of typed UTF-8 reaches the shell as UTF-8.
TEST(HostModeOnADirectCable, PicocomCallerWithTheUtf8Description) {
  if (!PicocomAvailable()) GTEST_SKIP() << "tmux or picocom is not installed";
  CableCall call("guest;s3cret;_;/bin/sh;Y;UTF8.PRM;_");
  call.dir().Write("UTF8.PRM", ReadWholeFile(std::string(TELMOX_SOURCE_DIR) + "/sample/UTF8.PRM"));
  call.StartAndLogOn();
  if (HasFatalFailure()) return;
  const TmuxScreen& pane = call.pane();
  pane.Type("printf '\\342\\224\\214\\342\\224\\200\\342\\224\\220 caf\\303\\251 "
            "\\342\\202\\254 out\\n'");
  pane.Keys({"Enter"});
  EXPECT_TRUE(pane.WaitFor("\u250c\u2500\u2510 caf\u00e9 ? out", kStepMs)) << pane.Capture();
  pane.Type("echo typed-caf\u00e9");
  pane.Keys({"Enter"});
  EXPECT_TRUE(pane.WaitFor("\ntyped-caf\u00e9", kStepMs)) << pane.Capture();
  pane.Keys({"Escape", "y"});
  EXPECT_TRUE(pane.WaitFor("\u2554\u2550", kStepMs)) << pane.Capture();
  pane.Keys({"Escape", "Escape"});
  EXPECT_TRUE(WaitUntil([&] { return pane.Capture().find("\u2554") == std::string::npos; },
                        kStepMs))
      << pane.Capture();
  // Nothing but UTF-8 went down the cable: no CP437 frame bytes.
  EXPECT_EQ(call.cable().FromA().find("\xc9\xcd"), std::string::npos);
  call.LeaveAndStop();
}

}  // namespace
