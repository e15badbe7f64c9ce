// SPDX-License-Identifier: MIT
// Typing through the link into real programs: a shell command line edited with the
// key-letter protocol and ANSI cursor keys, and the exact xterm bytes that function,
// cursor, editing and Alt keys reach a program with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::LinkKindName;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX=", "PS1=$ ",
                                       "HISTFILE=/dev/null", "INPUTRC=/etc/inputrc"};

bool AnyRowIs(const RemoteTerminal& r, const std::string& text) {
  for (int row = 0; row < r.rows(); ++row)
    if (r.Row(row) == text) return true;
  return false;
}

struct TypedLine {
  const char* name;
  const char* typed;   // bytes on the link
  const char* output;  // the line the command prints
};

// Each output differs from every other and from its own command line.
const TypedLine kTypedLines[] = {
    {"plain characters", "echo one$((40+2))\r", "one42"},
    {"Left as ESC <", "echo abc\x1b<\x1b<X\r", "aXbc"},
    {"Left as ANSI ESC [ D", "echo def\x1b[D\x1b[DY\r", "dYef"},
    {"Home and End", "cho ghi\x1bhe\x1b" "eZ\r", "ghiZ"},
    {"Delete", "echo jkl\x1b<\x1b<\x1b" "d\r", "jl"},
    {"Backspace as BS and DEL", "echo mnxq\b\x7fop\r", "mnop"},
};

TEST(TypingEndToEnd, ShellCommandLinesEditedThroughTheLink) {
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {}, {"bash", "--norc", "--noprofile"}, kEnv));
  ASSERT_TRUE(session.WaitFor([](const RemoteTerminal& r) { return AnyRowIs(r, "$"); }, 10000))
      << session.remote().Text();
  for (const TypedLine& line : kTypedLines) {
    SCOPED_TRACE(line.name);
    session.Type(line.typed);
    const std::string want = line.output;
    EXPECT_TRUE(
        session.WaitFor([&want](const RemoteTerminal& r) { return AnyRowIs(r, want); }, 5000))
        << session.remote().Text();
  }
  session.Type("exit\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
}

struct KeyBytes {
  const char* name;
  const char* typed;  // key-letter protocol bytes on the link
  const char* xterm;  // what the program reads, in hex
};

// One row per key; fkeyMode changes are undone within their row.
const KeyBytes kKeys[] = {
    {"F1", "\x1b" "1", "1b 4f 50"},
    {"F5", "\x1b" "5", "1b 5b 31 35 7e"},
    {"F10", "\x1b" "0", "1b 5b 32 31 7e"},
    {"F12", "\x1b=", "1b 5b 32 34 7e"},
    {"Shift-F2", "\x1b@", "1b 5b 31 3b 32 51"},
    {"Ctrl-F3", "\x1bl\x1b#\x1bs", "1b 5b 31 3b 35 52"},
    {"Alt-F4", "\x1b" "a\x1b$\x1bs", "1b 5b 31 3b 33 53"},
    {"plain F1 in Ctrl mode", "\x1bl\x1b" "1\x1bs", "1b 4f 50"},
    {"Alt-x", "\x1bX", "1b 78"},
    {"Alt-a", "\x1b" "A", "1b 61"},
    {"Up", "\x1bw", "1b 5b 41"},
    {"ANSI Left", "\x1b[D", "1b 5b 44"},
    {"Ctrl-Left", "\x1bl\x1b<\x1bs", "1b 5b 31 3b 35 44"},
    {"Alt-Up", "\x1b" "a\x1bw\x1bs", "1b 5b 31 3b 33 41"},
    {"Home", "\x1bh", "1b 5b 48"},
    {"End", "\x1b" "e", "1b 5b 46"},
    {"Insert", "\x1bi", "1b 5b 32 7e"},
    {"Delete", "\x1b" "d", "1b 5b 33 7e"},
    {"PageDown", "\x1bn", "1b 5b 36 7e"},
    {"BackTab", "\x1bt", "1b 5b 5a"},
    {"Esc as ESC ESC", "\x1b\x1b", "1b"},
    {"Ctrl-A", "\x01", "01"},
    {"Enter", "\r", "0d"},
};

// Reads the terminal raw, one byte at a time, and prints each byte in hex; "." ends a
// line, "!" ends the program.
const char kHexEcho[] =
    "stty raw -echo\n"
    "printf '\\033[H\\033[2Jready\\r\\n'\n"
    "while :; do\n"
    "  b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n')\n"
    "  case $b in\n"
    "    2e) printf '\\r\\n' ;;\n"
    "    21) exit 0 ;;\n"
    "    *) printf '%s ' \"$b\" ;;\n"
    "  esac\n"
    "done\n";

class KeysEndToEnd : public ::testing::TestWithParam<LinkKind> {};

TEST_P(KeysEndToEnd, KeysReachTheProgramAsXtermBytes) {
  ScratchDir dir;
  const std::string script = dir.Write("hexecho.sh", kHexEcho);
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(GetParam(), {}, {"sh", script}, kEnv));
  ASSERT_TRUE(session.WaitFor([](const RemoteTerminal& r) { return r.Row(0) == "ready"; }, 10000))
      << session.remote().Text();
  std::string typed;
  for (const KeyBytes& k : kKeys) typed += std::string(k.typed) + ".";
  session.Type(typed);
  const int lines = static_cast<int>(std::size(kKeys));
  const bool done = session.WaitFor(
      [lines](const RemoteTerminal& r) {
        return r.CursorRow() == lines + 1 && r.CursorCol() == 0;
      },
      15000);
  EXPECT_TRUE(done) << session.remote().Text();
  for (int i = 0; i < lines; ++i) {
    SCOPED_TRACE(kKeys[i].name);
    EXPECT_EQ(session.remote().Row(i + 1), kKeys[i].xterm);
  }
  session.Type("!");
  EXPECT_EQ(session.WaitExit(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, KeysEndToEnd, ::testing::Values(LinkKind::Socket, LinkKind::Pty),
                         [](const auto& p) { return std::string(LinkKindName(p.param)); });

}  // namespace
}  // namespace telmox
