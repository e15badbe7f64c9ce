// SPDX-License-Identifier: MIT
// Chat end to end: the real telmox on a socket link, with a pty standing in for the
// operator's terminal. The caller opens chat from the service menu; both screens show
// it, the operator is called with bells, each party's text lands in its own area on both
// screens, the operator's keys stay out of the session, and the operator's Esc gives both
// their session back. Without an operator's terminal chat is not offered and shows
// nothing.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX=", "LANG=C.UTF-8", "LC_ALL="};

const char kLineEcho[] =
    "printf '\\033[H\\033[2Jsession picture\\n'\n"
    "while read x; do printf 'got[%s]\\n' \"$x\"; [ \"$x\" = end ] && exit 0; done\n";

// The operator's terminal as a terminal with an alternate screen shows it, fed with
// what telmox wrote to it.
class OperatorView {
 public:
  OperatorView() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~OperatorView() { vterm_free(vt_); }
  // Takes in what is new in the terminal's output.
  void Follow(const std::string& output) {
    if (output.size() > taken_)
      vterm_input_write(vt_, output.data() + taken_, output.size() - taken_);
    taken_ = output.size();
  }
  std::string Row(int row) const {
    std::string text;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
      char buf[4];
      text.append(buf, EncodeUtf8(cell.chars[0] ? cell.chars[0] : U' ', buf));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::string Text() const {
    std::string all;
    for (int r = 0; r < 25; ++r) all += Row(r) + "\n";
    return all;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  size_t taken_ = 0;
};

TEST(ChatEndToEnd, CallerAndOperatorTypeToEachOtherOnBothScreens) {
  ScratchDir dir;
  TelmoxSession session(BuiltProgram("telmox"));
  session.WithOperatorTerminal();
  ASSERT_TRUE(session.Start(LinkKind::Socket, {}, {"sh", dir.Write("lines.sh", kLineEcho)}, kEnv));
  OperatorView op;
  // Waits until the caller's picture and the operator's both hold.
  const auto both = [&](const std::function<bool(const RemoteTerminal&)>& caller,
                        const std::function<bool(const OperatorView&)>& oper) {
    return session.WaitFor(
        [&](const RemoteTerminal& r) {
          op.Follow(session.output());
          return caller(r) && oper(op);
        },
        10000);
  };
  ASSERT_TRUE(both([](const RemoteTerminal& r) { return r.Row(0) == "session picture"; },
                   [](const OperatorView& o) { return o.Row(0) == "session picture"; }))
      << session.remote().Text() << op.Text();

  session.Type("\x1by");
  ASSERT_TRUE(session.WaitForText("A - Chat", 10000)) << session.remote().Text();
  session.Type("\r");
  const std::string title = "Telmox Chat Mode.  Press <Esc> to exit.";
  ASSERT_TRUE(both([&](const RemoteTerminal& r) { return r.Row(0) == title; },
                   [&](const OperatorView& o) { return o.Row(0) == title; }))
      << session.remote().Text() << op.Text();
  // The operator is called: seven notes, seven bells.
  ASSERT_TRUE(session.WaitFor(
      [&](const RemoteTerminal&) {
        return std::count(session.output().begin(), session.output().end(), '\a') == 7;
      },
      10000));

  session.OperatorType("hello from the operator\r");
  session.Type("hello from the caller");
  ASSERT_TRUE(both(
      [](const RemoteTerminal& r) {
        return r.Row(1) == "hello from the operator" && r.Row(12) == "hello from the caller";
      },
      [](const OperatorView& o) {
        return o.Row(1) == "hello from the operator" && o.Row(12) == "hello from the caller";
      }))
      << session.remote().Text() << op.Text();
  // The line between the areas, on both.
  std::string line;
  for (int c = 0; c < 80; ++c) line += "\u2550";
  EXPECT_EQ(session.remote().Row(11), line);
  EXPECT_EQ(op.Row(11), line);

  // The operator's Esc ends it at once: both have their session back.
  session.OperatorType("\x1b");
  ASSERT_TRUE(both([](const RemoteTerminal& r) { return r.Row(0) == "session picture"; },
                   [](const OperatorView& o) { return o.Row(0) == "session picture"; }))
      << session.remote().Text() << op.Text();
  // The operator's chat never reached the program; the caller's keys do again.
  session.Type("end\r");
  EXPECT_TRUE(session.WaitForText("got[end]", 10000)) << session.remote().Text();
  EXPECT_FALSE(session.remote().Shows("got[hello")) << session.remote().Text();
  EXPECT_EQ(session.WaitExit(10000), 0);
}

TEST(ChatEndToEnd, WithoutAnOperatorsTerminalChatIsNeitherOfferedNorShown) {
  ScratchDir dir;
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {}, {"sh", dir.Write("lines.sh", kLineEcho)}, kEnv));
  ASSERT_TRUE(session.WaitForText("session picture", 10000)) << session.remote().Text();
  session.Type("\x1by");
  ASSERT_TRUE(session.WaitForText("A - Task list", 10000)) << session.remote().Text();
  EXPECT_FALSE(session.remote().Shows("Chat"));
  session.Type("\x1b\x1b");
  ASSERT_TRUE(session.WaitFor([](const RemoteTerminal& r) { return r.Row(0) == "session picture"; },
                              10000));
  // ESC 0x80 asks for chat directly: nothing comes up, the keys stay the program's.
  session.Type("\x1b\x80");
  session.Type("after\r");
  ASSERT_TRUE(session.WaitForText("got[after]", 10000)) << session.remote().Text();
  EXPECT_EQ(session.received().find("Chat Mode"), std::string::npos);
  session.Type("end\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
}

}  // namespace
}  // namespace telmox
