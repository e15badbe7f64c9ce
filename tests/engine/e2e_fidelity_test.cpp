// SPDX-License-Identifier: MIT
// The picture on the caller's terminal against the session's own screen, with real
// programs drawing colours, scrolling and full-screen output, over a pipe link and a
// serial line, and in binary mode. The session's screen is worked out independently: the
// same program runs in a second console (its own pty and emulator) and its cells are the
// reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/screenpacket.h"
#include "engine/ansi.h"
#include "engine/termparams.h"
#include "platform/console.h"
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

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};

// Runs sh script in its own 80 x 25 console until it ends; the console's cells are
// what the session's screen holds once the same program has drawn.
bool ReferenceScreen(const std::string& scriptFile, ConsoleSnapshot* out) {
  Console console;
  if (Failed(console.Open())) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int tty = console.slave();
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    execl("/bin/sh", "sh", scriptFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  console.CloseSlave();
  if (pid < 0) return false;
  ApiRet r = ApiRet::Ok;
  for (int idle = 0; r != ApiRet::BrokenPipe && idle < 100;) {
    size_t got = 0;
    r = console.Pump(100, &got);
    idle = got ? 0 : idle + 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  console.Snapshot(*out);
  return r == ApiRet::BrokenPipe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a faithful remote terminal shows for a session cell, with the built-in terminal
// description.
char32_t Shown(uint8_t c, uint8_t attr) {
  const TerminalParams p;
  if ((p.highChars != 0 && c > 0x7E) || c < 0x20) return AnsiEncoder::ConvertChar(c, attr);
  return Cp437ToUnicode(c);
}

// Cells that differ (all but the bottom-right one; a blank shows only its background),
// described for the failure message; at most `limit`.
std::vector<std::string> Differences(const RemoteTerminal& remote, const ConsoleSnapshot& ref,
                                     size_t limit = 8) {
  std::vector<std::string> diffs;
  for (int r = 0; r < ref.rows; ++r) {
    for (int c = 0; c < ref.columns; ++c) {
      if (r == ref.rows - 1 && c == ref.columns - 1) continue;
      const size_t i = 2u * static_cast<size_t>(r * ref.columns + c);
      const uint8_t attr = ref.cells[i + 1];
      const char32_t want = Shown(ref.cells[i], attr);
      const char32_t got = remote.Char(r, c);
      const uint8_t gotAttr = remote.Attr(r, c);
      const bool same =
          want == got && (want == U' ' ? ((gotAttr ^ attr) & 0x70) == 0 : gotAttr == attr);
      if (same) continue;
      char text[128];
      snprintf(text, sizeof text, "cell %d,%d: want U+%04X attr %02X, shows U+%04X attr %02X", r, c,
               static_cast<unsigned>(want), attr, static_cast<unsigned>(got), gotAttr);
      diffs.push_back(text);
      if (diffs.size() >= limit) return diffs;
    }
  }
  if (remote.CursorRow() != ref.cursorRow || remote.CursorCol() != ref.cursorCol)
    diffs.push_back("cursor at " + std::to_string(remote.CursorRow()) + "," +
                    std::to_string(remote.CursorCol()) + ", want " + std::to_string(ref.cursorRow) +
                    "," + std::to_string(ref.cursorCol));
  return diffs;
}

struct Drawing {
  const char* name;
  const char* script;  // starts with a clear screen, so the engine's banner is gone
  const char* shows;   // a text the picture holds once drawn
};

const Drawing kDrawings[] = {
    {"colours",
     "printf '\\033[H\\033[2J';"
     "for i in 0 1 2 3 4 5 6 7; do"
     "  printf '\\033[3%sm fg%s \\033[4%sm bg%s \\033[1;3%sm bold%s \\033[9%sm br%s \\033[0m\\n'"
     "    $i $i $i $i $i $i $i $i;"
     "done;"
     "printf '\\033[38;5;202morange \\033[38;5;21mblue \\033[48;5;226m yellowbg \\033[38;5;250mgrey "
     "\\033[38;2;255;0;128mrgb\\033[0m\\n';"
     "printf '\\033[7mreverse\\033[0m \\033[5mblink\\033[0m \\033[1;44;33mbold yellow on blue\\033[0m "
     "\\033[101;30mbright bg\\033[0m\\n';"
     "printf '\\033[41m\\033[Kred to the end of the line\\033[0m\\n';"
     "printf '\\033[1;37;42m%080d\\033[0m' 7;"
     "printf 'plain tail'",
     "bold yellow on blue"},
    {"scrolling",
     "seq 1 300;"
     "printf '\\033[32mgreen line\\033[0m\\n';"
     "seq 301 305;"
     "printf '\\033[3;10r\\033[10;1H';"
     "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf '\\033[3%smregion %s\\033[0m\\n' $((i % 8)) $i; done;"
     "printf '\\033[r\\033[25;1Hbottom'",
     "region 12"},
    {"full screen",
     "printf '\\033[H\\033[44m\\033[2J';"
     "printf '\\033[2;3H┌──────────────┐\\033[3;3H│\\033[33m░▒▓█\\033[37m box text │"
     "\\033[4;3H└──────────────┘';"
     "for r in 6 7 8 9 10; do printf '\\033[%s;%sH\\033[3%sm* row %s' $r $((r * 5)) $((r % 8)) $r; done;"
     "for r in 14 15 16 17; do printf '\\033[%s;1H\\033[0;30;47m%080d' $r $r; done;"
     "printf '\\033[0m\\033[20;1H\\033[K cleared with the default colours';"
     "printf '\\033[21;70H\\033[1;35mé ü ½ £\\033[0m';"
     "printf '\\033[22;1Hwide 日本 emoji 😀 combining e\xcc\x81 end';"
     "printf '\\033[25;1H\\033[36m%080d\\033[12;40H' 25",
     "│░▒▓█ box text │"},
    {"line and character editing",
     "seq 1 24;"
     "printf '\\033[5;1H\\033[3L\\033[10;1H\\033[2M\\033[12;5H\\033[4@\\033[13;3H\\033[2P';"
     "printf '\\033[15;4H\\033[1K\\033[16;1H\\033[2K\\033[2;3H\\033[1Jtop'",
     "top"},
    {"alternate screen",
     "printf '\\033[H\\033[2Jmain screen\\n';"
     "printf '\\033[?1049h\\033[H\\033[2J\\033[45malternate\\n';"
     "printf '\\033[?1049l'; printf 'back'",
     "main screen"},
};

class Fidelity : public ::testing::TestWithParam<LinkKind> {};

TEST_P(Fidelity, RemotePictureEqualsTheSessionScreen) {
  // All drawings run at once, each in its own session; the pictures stay put until the
  // programs read a line, so the sessions can be looked at one after the other.
  const size_t n = std::size(kDrawings);
  ScratchDir dir;
  std::vector<ConsoleSnapshot> refs(n);
  std::vector<std::unique_ptr<TelmoxSession>> sessions;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kDrawings[i].name);
    const std::string script = dir.Write("draw" + std::to_string(i) + ".sh", kDrawings[i].script);
    ASSERT_TRUE(ReferenceScreen(script, &refs[i]));
    ASSERT_EQ(refs[i].rows, 25);
    sessions.push_back(std::make_unique<TelmoxSession>(BuiltProgram("telmox")));
    ASSERT_TRUE(sessions[i]->Start(GetParam(), {}, {"sh", "-c", ". " + script + "; read x"}, kEnv));
  }
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kDrawings[i].name);
    TelmoxSession& session = *sessions[i];
    const ConsoleSnapshot& ref = refs[i];
    const bool equal = session.WaitFor(
        [&ref](const RemoteTerminal& r) { return Differences(r, ref, 1).empty(); }, 10000);
    if (!equal) {
      std::string report;
      for (const auto& line : Differences(session.remote(), ref)) report += line + "\n";
      ADD_FAILURE() << report << "remote shows:\n" << session.remote().Text();
    }
    EXPECT_TRUE(session.remote().Shows(kDrawings[i].shows)) << session.remote().Text();
  }
  for (auto& session : sessions) session->Type("\r");
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kDrawings[i].name);
    EXPECT_EQ(sessions[i]->WaitExit(10000), 0);
  }
}

// After ESC b a pipe link carries the whole screen as one record: header, then the
// session's cells byte for byte.
TEST(FidelityBinary, RecordHoldsTheSessionCells) {
  const Drawing& d = kDrawings[2];
  ScratchDir dir;
  const std::string script = dir.Write("draw.sh", d.script);
  ConsoleSnapshot ref;
  ASSERT_TRUE(ReferenceScreen(script, &ref));
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {}, {"sh", "-c", ". " + script + "; read x"}, kEnv));
  ASSERT_TRUE(session.WaitFor(
      [&ref](const RemoteTerminal& r) { return Differences(r, ref, 1).empty(); }, 10000))
      << session.remote().Text();
  const size_t from = session.received().size();
  session.Type("\x1b" "b");
  const size_t want = 7 + ref.cells.size();
  ASSERT_TRUE(session.WaitFor(
      [&](const RemoteTerminal&) { return session.received().size() >= from + want; }, 5000));
  const std::string record = session.received().substr(from, want);
  ScreenPacket header;
  std::memcpy(&header, record.data(), sizeof header);
  EXPECT_EQ(header.tag, 0x01);
  EXPECT_EQ(+header.cursorRow, ref.cursorRow);
  EXPECT_EQ(+header.cursorCol, ref.cursorCol);
  EXPECT_EQ(+header.count, ref.cells.size());
  EXPECT_TRUE(std::equal(ref.cells.begin(), ref.cells.end(), record.begin() + 7,
                         [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
  session.Type("\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
  EXPECT_TRUE(session.endRecordSeen());
}

// With the shipped xterm description, characters inserted into and deleted from lines
// that are already shown travel as insert- and delete-character strings, and the picture
// stays exact.
TEST(FidelityXterm, InsertedAndDeletedCharacters) {
  const std::string draw =
      "printf '\\033[H\\033[2J';"
      "for i in $(seq 1 20); do"
      "  printf 'line %s \\033[32mgreen\\033[0m words and \\033[1;34mmore\\033[0m words %s\\n' $i $i;"
      "done;";
  const std::string edit =
      "printf '\\033[3;6H\\033[4hXY\\033[4l\\033[7;9H\\033[2P\\033[12;1H\\033[4h"
      "\\033[31mred \\033[0m\\033[4l\\033[15;3H\\033[@\\033[22;1H';";
  ScratchDir dir;
  ConsoleSnapshot before, after;
  ASSERT_TRUE(ReferenceScreen(dir.Write("before.sh", draw), &before));
  ASSERT_TRUE(ReferenceScreen(dir.Write("after.sh", draw + edit), &after));
  const std::string script = dir.Write("session.sh", draw + "read x;" + edit + "read y");
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {"-t", std::string(TELMOX_SOURCE_DIR) + "/sample/XTERM.PRM"},
                            {"sh", script}, kEnv));
  ASSERT_TRUE(session.WaitFor(
      [&before](const RemoteTerminal& r) { return Differences(r, before, 1).empty(); }, 10000))
      << session.remote().Text();
  const size_t from = session.received().size();
  session.Type("\r");
  const bool equal = session.WaitFor(
      [&after](const RemoteTerminal& r) { return Differences(r, after, 1).empty(); }, 10000);
  if (!equal) {
    std::string report;
    for (const auto& line : Differences(session.remote(), after)) report += line + "\n";
    ADD_FAILURE() << report << "remote shows:\n" << session.remote().Text();
  }
  const std::string sent = session.received().substr(from);
  EXPECT_NE(sent.find("\x1b[@"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[P"), std::string::npos);
  session.Type("\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, Fidelity, ::testing::Values(LinkKind::Socket, LinkKind::Pty),
                         [](const auto& p) { return std::string(LinkKindName(p.param)); });

}  // namespace
}  // namespace telmox
