// SPDX-License-Identifier: MIT
// The caller's own screens over a real link: the service menu (ESC y), the status screen
// (ESC ?) and the key help (a lone ESC). Each takes the caller's picture while it is up,
// keeps its keys from the program, and gives the session's picture back when it ends;
// the operator's terminal keeps showing the session meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};

// Shows a marker and prints back each line it reads between brackets.
const char kLineEcho[] =
    "printf '\\033[H\\033[2Jsession picture\\n'\n"
    "while read x; do printf 'got[%s]\\n' \"$x\"; [ \"$x\" = end ] && exit 0; done\n";

struct CallerScreen {
  const char* name;
  const char* open;   // bytes that open it
  const char* shows;  // a line of it
  const char* close;  // bytes that close it
};

const CallerScreen kScreens[] = {
    {"service menu, left with Esc", "\x1by", "Telmox service functions", "\x1b\x1b"},
    {"status screen, left with a key", "\x1b?", "Device type:         Pipe", "z"},
    {"key help after a lone ESC, left with Enter", "\x1b", "Enter your choice or Enter to exit:",
     "\r"},
};

TEST(CallerScreensEndToEnd, OpenOverTheSessionAndGiveItBack) {
  ScratchDir dir;
  TelmoxSession session(BuiltProgram("telmox"));
  session.WithOperatorTerminal();
  ASSERT_TRUE(session.Start(LinkKind::Socket, {}, {"sh", dir.Write("lines.sh", kLineEcho)}, kEnv));
  ASSERT_TRUE(session.WaitForText("session picture", 10000)) << session.remote().Text();
  EXPECT_TRUE(session.WaitForOperator(
      [](const RemoteTerminal& r) { return r.Row(0) == "session picture"; }, 5000))
      << session.operatorScreen().Text();
  int round = 0;
  for (const CallerScreen& s : kScreens) {
    SCOPED_TRACE(s.name);
    session.Type(s.open);
    const std::string shows = s.shows;
    EXPECT_TRUE(session.WaitFor(
        [&shows](const RemoteTerminal& r) {
          return r.Shows(shows) && !r.Shows("session picture");
        },
        5000))
        << session.remote().Text();
    // The screen is the caller's alone.
    EXPECT_FALSE(session.operatorScreen().Shows(shows)) << session.operatorScreen().Text();
    EXPECT_EQ(session.operatorScreen().Row(0), "session picture");
    session.Type(s.close);
    EXPECT_TRUE(session.WaitFor(
        [&shows](const RemoteTerminal& r) {
          return !r.Shows(shows) && r.Row(0) == "session picture";
        },
        5000))
        << session.remote().Text();
    // The screen's keys stayed with it: the program reads only the next line.
    const std::string word = "line" + std::to_string(++round);
    session.Type(word + "\r");
    EXPECT_TRUE(session.WaitForText("got[" + word + "]", 5000)) << session.remote().Text();
  }
  // The operator's keyboard keeps working alongside.
  session.OperatorType("local\r");
  EXPECT_TRUE(session.WaitForText("got[local]", 5000)) << session.remote().Text();
  EXPECT_TRUE(session.WaitForOperator(
      [](const RemoteTerminal& r) { return r.Shows("got[local]"); }, 5000))
      << session.operatorScreen().Text();
  session.Type("end\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
}

// The status screen names the program in the foreground of the session's terminal: the
// shell, then the command the shell runs as a job of its own.
TEST(CallerScreensEndToEnd, StatusNamesTheForegroundProgram) {
  TelmoxSession session(BuiltProgram("telmox"));
  std::vector<std::string> env = kEnv;
  env.insert(env.end(), {"PS1=$ ", "HISTFILE=/dev/null"});
  ASSERT_TRUE(session.Start(LinkKind::Socket, {}, {"bash", "--norc", "--noprofile", "-i"}, env));
  ASSERT_TRUE(session.WaitForText("$", 10000)) << session.remote().Text();
  const struct {
    const char* typed;
    const char* running;
  } steps[] = {{"", "Running program:     bash --norc --noprofile -i"},
               {"cat -u\r", "Running program:     cat -u"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.running);
    session.Type(step.typed);
    // The shell starts the command in its own time: the screen is opened again until it
    // shows it.
    std::string shown;
    for (int tries = 0; tries < 20 && shown != step.running; ++tries) {
      session.Type("\x1b?");
      EXPECT_TRUE(session.WaitFor(
          [](const RemoteTerminal& r) { return r.Row(4).rfind("Running program:", 0) == 0; },
          5000))
          << session.remote().Text();
      shown = session.remote().Row(4);
      session.Type("z");
      EXPECT_TRUE(session.WaitFor(
          [](const RemoteTerminal& r) { return !r.Shows("Running program:"); }, 5000))
          << session.remote().Text();
    }
    EXPECT_EQ(shown, step.running);
  }
  session.Type("\x04");
  ASSERT_TRUE(session.WaitFor([](const RemoteTerminal& r) { return r.CursorCol() == 2; }, 5000));
  session.Type("exit\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
}

}  // namespace
}  // namespace telmox
