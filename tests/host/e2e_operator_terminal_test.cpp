// SPDX-License-Identifier: MIT
// The operator's terminal end to end: host mode runs in a tmux pane, its windows on the
// screen, and callers come one after the other on its pipe line. While a call lasts the
// pane shows the session as the caller sees it, from the top row, for every call (not
// only the first: host mode's windows leave the terminal in a state of their own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "host_support.h"
#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"
#include "tests/host/tmux_screen.h"

using namespace telmox::testing;

namespace {

constexpr int kStepMs = 20000;

// The row (from 0) of the first line of text that contains what, or -1.
int RowOf(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return -1;
  int row = 0;
  for (size_t i = 0; i < at; ++i) row += text[i] == '\n';
  return row;
}

TEST(OperatorTerminal, EachCallShowsTheSessionFromTheTopRow) {
  if (!TmuxScreen::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string pipes = dir.File("pipes");
  ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
  dir.Write("TELMOX.CFG",
            "\\PIPE\\OPERTEST;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;EVENTS.LOG;_;1;"
            "5000\r\n"
            "guest;s3cret;_;/bin/sh;Y;_;_\r\n");
  // The pane is higher than the session, as most terminals are.
  TmuxScreen pane("operator",
                  "cd '" + dir.File("") + "' && TELMOX_PIPE_DIR='" + pipes +
                      "' TELMOX_HOST_WAITS=1 PS1='prompt> ' DEBUG=OFF '" +
                      BuiltProgram("telmox") + "' -c TELMOX.CFG; echo HOST-ENDED; sleep 120",
                  80, 30);
  ASSERT_TRUE(pane.Started());
  const std::string socket = pipes + "/OPERTEST";
  struct stat st;
  ASSERT_TRUE(WaitUntil([&] { return stat(socket.c_str(), &st) == 0; }, kStepMs))
      << pane.Capture();

  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    PipeCaller caller;
    ASSERT_TRUE(caller.Connect(socket));
    ASSERT_TRUE(caller.WaitFor("Enter user name: ", kStepMs)) << caller.received;
    const size_t mark = caller.received.size();
    caller.Send("guest\r");
    ASSERT_TRUE(caller.WaitFor("Enter password:  ", kStepMs, mark)) << caller.received;
    caller.Send("s3cret\r");
    ASSERT_TRUE(caller.WaitForScreen("prompt>", kStepMs)) << caller.ScreenText();
    const std::string marker = "call-" + std::to_string(call) + "-";
    caller.Send("echo " + marker + "$((6*7))\r");
    ASSERT_TRUE(caller.WaitForScreen(marker + "42", kStepMs)) << caller.ScreenText();
    const int row = RowOf(caller.ScreenText(), marker + "42");
    ASSERT_GE(row, 0);
    // The pane shows the line where the caller has it, and above it what the caller has.
    EXPECT_TRUE(WaitUntil([&] { return RowOf(pane.Capture(), marker + "42") == row; }, kStepMs))
        << "caller:\n" << caller.ScreenText() << "operator:\n" << pane.Capture();
    EXPECT_EQ(RowOf(pane.Capture(), "prompt> echo " + marker),
              RowOf(caller.ScreenText(), "prompt> echo " + marker))
        << pane.Capture();
    caller.Send("exit\r");
    EXPECT_TRUE(caller.WaitClosed(kStepMs));
  }
  pane.Keys({"C-c"});  // the operator ends host mode
  EXPECT_TRUE(pane.WaitFor("HOST-ENDED", kStepMs)) << pane.Capture();
}

}  // namespace
