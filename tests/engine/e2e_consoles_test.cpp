// SPDX-License-Identifier: MIT
// Following the machine's virtual consoles end to end: the real telmox on a socket link,
// real consoles of this machine with a known program on one (colours, box lines, a
// cursor that moves with every key). The caller picks the console from the task list,
// sees exactly its /dev/vcsa cells, types into its program, goes back to the own session;
// a console switched away at the machine brings the task list back, or with -s ends the
// session. A start title (-g) waits for its console. Skipped where the machine has no
// consoles to give; every console is put back whatever happens.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "engine/ansi.h"
#include "engine/termparams.h"
#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"
#include "tests/fakes/test_consoles.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;
using testing::TestConsoles;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};

// The program on the console: a coloured picture with box lines, then each key read is
// shown in hex on the next row, so the cursor moves with every key.
const char kKnownProgram[] =
    "stty raw -echo min 16 time 2; "
    "printf '\\033[H\\033[2J\\033[1;37;44m Known program \\033[0m\\r\\n"
    "\\033[31mred \\033[1;32mbold green\\033[0m \\033[7mreverse\\033[0m \\033[1;7mbold "
    "reverse\\033[0m "
    "\\033[5;33;41mblink\\033[0m \\033[2mdim\\033[0m \\033[4munderline\\033[0m\\r\\n"
    "\\342\\224\\214\\342\\224\\200\\342\\224\\200\\342\\224\\220\\r\\n"
    "\\342\\224\\202ab\\342\\224\\202\\r\\n"
    "\\342\\224\\224\\342\\224\\200\\342\\224\\200\\342\\224\\230\\r\\nready'; "
    "row=8; "
    "while :; do "
    "  k=$(dd bs=16 count=1 2>/dev/null | od -An -tx1 | tr -s ' '); "
    "  printf '\\033[%d;%dH\\033[36mkey:%s\\033[0m' $row $((row - 4)) \"$k\"; "
    "  row=$((row + 1)); [ $row -gt 20 ] && row=8; "
    "done";

// The own session's program: a marker, then it waits for "end".
const char kOwnProgram[] =
    "printf '\\033[H\\033[2Jown session picture\\n'; while read x; do [ \"$x\" = end ] && exit 0; "
    "done\n";

// What a faithful remote terminal shows for a console cell (the built-in description).
char32_t Shown(uint8_t c, uint8_t attr) {
  const TerminalParams p;
  if ((p.highChars != 0 && c > 0x7E) || c < 0x20) return AnsiEncoder::ConvertChar(c, attr);
  return Cp437ToUnicode(c);
}

// Cells where the caller's picture differs from the console's (all but the bottom-right
// one; a blank shows only its background), at most a few, for the failure message.
std::vector<std::string> Differences(const RemoteTerminal& remote,
                                     const std::vector<uint8_t>& cells, const ConsoleGeometry& g) {
  std::vector<std::string> diffs;
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.columns; ++c) {
      if (r == g.rows - 1 && c == g.columns - 1) continue;
      const size_t i = 2u * (static_cast<size_t>(r) * g.columns + static_cast<size_t>(c));
      const uint8_t attr = cells[i + 1];
      const char32_t want = Shown(cells[i], attr);
      const char32_t got = remote.Char(r, c);
      const uint8_t gotAttr = remote.Attr(r, c);
      if (want == got && (want == U' ' ? ((gotAttr ^ attr) & 0x70) == 0 : gotAttr == attr))
        continue;
      char text[128];
      std::snprintf(text, sizeof text, "cell %d,%d: console U+%04X/%02X, caller U+%04X/%02X", r, c,
                    static_cast<unsigned>(want), attr, static_cast<unsigned>(got), gotAttr);
      diffs.push_back(text);
      if (diffs.size() >= 6) return diffs;
    }
  }
  if (remote.CursorRow() != g.cursorRow || remote.CursorCol() != g.cursorCol)
    diffs.push_back("cursor " + std::to_string(remote.CursorRow()) + "," +
                    std::to_string(remote.CursorCol()) + ", console's " +
                    std::to_string(g.cursorRow) + "," + std::to_string(g.cursorCol));
  return diffs;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class ConsolesEndToEnd : public testing::ConsolesTest {
 protected:
  void TearDown() override {
    // The engine goes first: it must let go of the consoles before they are put back.
    session_.reset();
    consoles_.reset();
  }

  // Waits until the caller's picture equals the console's screen.
  void ExpectPictureOf(uint16_t n) {
    std::vector<std::string> diffs;
    const bool same = session_->WaitFor(
        [&](const RemoteTerminal& r) {
          std::vector<uint8_t> cells;
          ConsoleGeometry g;
          if (!consoles_->Read(n, &cells, &g)) return false;
          diffs = Differences(r, cells, g);
          return diffs.empty();
        },
        10000);
    EXPECT_TRUE(same) << Joined(diffs) << session_->remote().Text();
  }

  // Opens the task list with ESC TAB and picks the item showing text.
  void Pick(const std::string& text) {
    session_->Type("\x1b\t");
    ASSERT_TRUE(session_->WaitFor(
        [&](const RemoteTerminal& r) {
          return r.Shows("Telmox Task List") && r.FindRow(text) >= 0;
        },
        10000))
        << session_->remote().Text();
    const std::string row = session_->remote().Row(session_->remote().FindRow(text));
    const size_t at = row.find(" - " + text);
    ASSERT_NE(at, std::string::npos) << row;
    session_->Type(std::string(1, row[at - 1]) + "\r");
  }

  bool WaitForConsoleRow(uint16_t n, int row, const std::string& text) {
    return TestConsoles::WaitUntil(
        [&] { return consoles_->Row(n, row).find(text) != std::string::npos; }, 10000);
  }

  ScratchDir dir_;
  std::unique_ptr<TelmoxSession> session_;
};

TEST_F(ConsolesEndToEnd, TheCallerFollowsAConsoleExactlyTypesIntoItAndComesBack) {
  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0) << "no free console";
  consoles_->Run(n, kKnownProgram);
  ASSERT_TRUE(WaitForConsoleRow(n, 5, "ready")) << consoles_->Row(n, 5);
  const std::string title = "tty" + std::to_string(n) + ": sh";

  session_ = std::make_unique<TelmoxSession>(BuiltProgram("telmox"));
  ASSERT_TRUE(
      session_->Start(LinkKind::Socket, {}, {"sh", dir_.Write("own.sh", kOwnProgram)}, kEnv));
  ASSERT_TRUE(session_->WaitForText("own session picture", 10000)) << session_->remote().Text();

  Pick(title);
  ExpectPictureOf(n);
  EXPECT_EQ(consoles_->Active(), n);

  // Keys typed by the caller reach the console's program in the console's own form.
  struct Typed {
    const char* name;
    const char* keys;  // on the link
    const char* hex;   // what the program read
  };
  const Typed typed[] = {
      {"characters", "hello", "68 65 6c 6c 6f"},
      {"F1 as ESC 1",
       "\x1b"
       "1",
       "1b 5b 5b 41"},
      {"Up as ESC w", "\x1bw", "1b 5b 41"},
      {"Alt-X as ESC X", "\x1bX", "1b 78"},
  };
  int row = 7;
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.name);
    session_->Type(t.keys);
    ASSERT_TRUE(WaitForConsoleRow(n, row, std::string("key: ") + t.hex)) << consoles_->Row(n, row);
    ++row;
  }
  ExpectPictureOf(n);

  // Back to the own session: picture and keys; the console stays in the foreground.
  Pick("Return to original session");
  EXPECT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) {
        return r.Row(0) == "own session picture" && !r.Shows("Known program");
      },
      10000))
      << session_->remote().Text();
  EXPECT_EQ(consoles_->Active(), n);

  // Following again, then the operator switches away at the machine: the task list.
  Pick(title);
  ExpectPictureOf(n);
  ASSERT_TRUE(consoles_->Activate(consoles_->initialActive()));
  EXPECT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) {
        return r.Shows("Telmox Task List") && r.Shows("Return to original session");
      },
      10000))
      << session_->remote().Text();
  // Esc: the console has gone from the foreground, so the session is shown.
  session_->Type("\x1b\x1b");
  EXPECT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) { return r.Row(0) == "own session picture"; }, 10000))
      << session_->remote().Text();
  session_->Type("end\r");
  EXPECT_EQ(session_->WaitExit(15000), 0);
}

TEST_F(ConsolesEndToEnd, AStartTitleWaitsForItsConsoleAndWithoutTaskSwitchingLosingItEnds) {
  const uint16_t n = consoles_->FreeNumber();
  ASSERT_NE(n, 0) << "no free console";
  const std::string name = "tty" + std::to_string(n);
  session_ = std::make_unique<TelmoxSession>(BuiltProgram("telmox"));
  ASSERT_TRUE(session_->Start(LinkKind::Socket, {"-s", "-g", name},
                              {"sh", dir_.Write("own.sh", kOwnProgram)}, kEnv));
  // A dot for each try while the console is not there yet.
  ASSERT_TRUE(session_->WaitFor(
      [&](const RemoteTerminal& r) {
        return r.Row(0) == "Trying to switch to session " + name && r.Row(1).rfind(".", 0) == 0;
      },
      10000))
      << session_->remote().Text();
  consoles_->Run(n, kKnownProgram);
  ASSERT_TRUE(WaitForConsoleRow(n, 5, "ready")) << consoles_->Row(n, 5);
  ExpectPictureOf(n);
  EXPECT_EQ(consoles_->Active(), n);

  // Switched away at the machine, without task switching: the session ends.
  ASSERT_TRUE(consoles_->Activate(consoles_->initialActive()));
  EXPECT_EQ(session_->WaitExit(20000), 0);
  for (const char* line : {"The current session was terminated or switched to background,",
                           "and you have not access to the task list!", "Terminating..."})
    EXPECT_NE(session_->received().find(line), std::string::npos) << line;
}

// The link-loan pipe's 0xFFFF request (what a program in the session sends to switch the
// caller's picture): the socket of the session's pipe in dir.
bool ToggleThroughLoanPipe(const std::string& dir, pid_t engine) {
  const std::string path = dir + "/KVT" + std::to_string(engine);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const uint8_t request[2] = {0xFF, 0xFF};
  ok = ok && write(fd, request, 2) == 2;
  char c;
  (void)!read(fd, &c, 1);  // the engine closes the connection once served
  close(fd);
  return ok;
}

TEST_F(ConsolesEndToEnd, TheLoanPipeAndEscPMoveBetweenTheSessionAndTheFollowedConsole) {
  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0) << "no free console";
  consoles_->Run(n, kKnownProgram);
  ASSERT_TRUE(WaitForConsoleRow(n, 5, "ready")) << consoles_->Row(n, 5);
  const std::string pipes = dir_.path() + "/pipes";
  ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
  std::vector<std::string> env = kEnv;
  env.push_back("TELMOX_PIPE_DIR=" + pipes);
  session_ = std::make_unique<TelmoxSession>(BuiltProgram("telmox"));
  ASSERT_TRUE(
      session_->Start(LinkKind::Socket, {}, {"sh", dir_.Write("own.sh", kOwnProgram)}, env));
  ASSERT_TRUE(session_->WaitForText("own session picture", 10000)) << session_->remote().Text();
  Pick("tty" + std::to_string(n) + ": sh");
  ExpectPictureOf(n);
  Pick("Return to original session");
  ASSERT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) { return r.Row(0) == "own session picture"; }, 10000));
  // The console is still in the foreground: the pipe's request shows it again, and takes
  // the caller back; ESC p does the same.
  ASSERT_TRUE(ToggleThroughLoanPipe(pipes, session_->pid()));
  ExpectPictureOf(n);
  ASSERT_TRUE(ToggleThroughLoanPipe(pipes, session_->pid()));
  EXPECT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) { return r.Row(0) == "own session picture"; }, 10000))
      << session_->remote().Text();
  session_->Type("\x1bp");
  ExpectPictureOf(n);
  session_->Type("\x1bp");
  EXPECT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) { return r.Row(0) == "own session picture"; }, 10000))
      << session_->remote().Text();
  session_->Type("end\r");
  EXPECT_EQ(session_->WaitExit(15000), 0);
}

// -p starts on the machine's screen; nothing is followed yet, so the caller gets the task
// list (or, without task switching, the end), not an empty picture. No console is needed.
TEST(PhysicalScreenAtStart, ShowsTheTaskListOrWithoutTaskSwitchingEnds) {
  ScratchDir dir;
  {
    TelmoxSession session(BuiltProgram("telmox"));
    ASSERT_TRUE(
        session.Start(LinkKind::Socket, {"-p"}, {"sh", dir.Write("own.sh", kOwnProgram)}, kEnv));
    ASSERT_TRUE(session.WaitFor(
        [](const RemoteTerminal& r) {
          return r.Shows("Telmox Task List") && r.Shows("A - Return to original session");
        },
        10000))
        << session.remote().Text();
    session.Type("\r");
    EXPECT_TRUE(session.WaitFor(
        [](const RemoteTerminal& r) { return r.Row(0) == "own session picture"; }, 10000))
        << session.remote().Text();
    session.Type("end\r");
    EXPECT_EQ(session.WaitExit(15000), 0);
  }
  {
    TelmoxSession session(BuiltProgram("telmox"));
    ASSERT_TRUE(session.Start(LinkKind::Socket, {"-p", "-s"},
                              {"sh", dir.Write("own.sh", kOwnProgram)}, kEnv));
    EXPECT_EQ(session.WaitExit(15000), 0);
    for (const char* line : {"The current session was terminated or switched to background,",
                             "and you have not access to the task list!", "Terminating..."})
      EXPECT_NE(session.received().find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace telmox
