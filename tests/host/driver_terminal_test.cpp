// SPDX-License-Identifier: MIT
// Host mode on an operator's terminal (a tmux pane): the windows are drawn, the session
// instance takes the terminal while a caller works, and the windows come back afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host_support.h"
#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"

using namespace telmox::testing;

namespace {

constexpr int kStepMs = 20000;

// A tmux server of this test only, with one 80 x 25 pane.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& command)
      : socket_("telmox-hostdrv-" + std::to_string(getpid())) {
    Run("new-session -d -x 80 -y 25 " + Quote(command));
  }
  ~TmuxPane() { Run("kill-server"); }
  std::string Capture() const { return Output("capture-pane -p"); }
  void Keys(const std::string& keys) const { Run("send-keys " + keys); }
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }

 private:
  void Run(const std::string& args) const {
    (void)std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Output(const std::string& args) const {
    std::string out;
    if (FILE* p = popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string socket_;
};

TEST(HostModeOnATerminal, WindowsGiveWayToTheSessionAndComeBack) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string pipes = dir.File("pipes");
  ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
  dir.Write("TELMOX.CFG",
            "\\PIPE\\TERMTEST;8;1;N;N;N;N;0;0;0;0;0;0;P;600;100;Y;14;N;_;_;EVENTS.LOG;_;1\n"
            "guest;s3cret;_;/bin/sh;Y;_;_\n");
  TmuxPane pane("cd " + dir.File("") + " && TELMOX_PIPE_DIR=" + pipes +
                " TELMOX_HOST_WAITS=1 PS1=\"prompt> \" " + BuiltProgram("telmox") +
                " -c TELMOX.CFG; echo HOST-ENDED; sleep 60");
  auto shows = [&](const std::string& text) {
    return WaitUntil([&] { return pane.Capture().find(text) != std::string::npos; }, kStepMs);
  };
  for (const char* text : {" Log ", " Configuration ", " Status window ", " User window ",
                           "Device....: \\PIPE\\TERMTEST", "Waiting for pipe..."}) {
    EXPECT_TRUE(shows(text)) << text << "\n" << pane.Capture();
  }

  PipeCaller c;
  ASSERT_TRUE(c.Connect(pipes + "/TERMTEST"));
  ASSERT_TRUE(c.WaitFor("Enter user name: ", kStepMs));
  // What the caller is asked is also shown in the user window.
  EXPECT_TRUE(shows("Enter user name:")) << pane.Capture();
  c.Send("guest\r");
  ASSERT_TRUE(c.WaitFor("Enter password:  ", kStepMs));
  c.Send("s3cret\r");
  ASSERT_TRUE(c.WaitForScreen("prompt>", kStepMs)) << c.ScreenText();
  c.Send("echo seen-$((6*7))\r");
  // The operator's terminal shows the session, not the windows.
  EXPECT_TRUE(shows("seen-42")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find(" Configuration "), std::string::npos) << pane.Capture();
  c.Send("exit\r");
  ASSERT_TRUE(c.WaitClosed(kStepMs));

  // The windows are back, with the log of the call.
  EXPECT_TRUE(shows("Returning to host mode")) << pane.Capture();
  EXPECT_TRUE(shows(" Configuration ")) << pane.Capture();
  EXPECT_TRUE(shows("Waiting for pipe...")) << pane.Capture();
  // Ctrl-C ends host mode and gives the terminal back.
  pane.Keys("C-c");
  EXPECT_TRUE(shows("HOST-ENDED")) << pane.Capture();
  EXPECT_NE(ReadWholeFile(dir.File("EVENTS.LOG")).find(" Telmox terminated"), std::string::npos);
}

}  // namespace
