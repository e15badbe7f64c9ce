// SPDX-License-Identifier: MIT
// The DOS keyboard link end to end: the real telmox on a socket link and the real
// vdmlink beside it, a console of this machine whose keyboard is put into raw mode, with
// a program that shows in hex every byte it reads. The caller picks that console from
// the task list; F1, cursor-up and "a" typed by the caller arrive as the scan codes a
// keyboard sends, and the caller's picture (cursor included) follows the console. And a
// telmox without vdmlink beside it says so and runs on. Skipped where the machine has no
// consoles to give or the engine may not type into them; the console's keyboard mode,
// the active console and the allocations are put back whatever happens.
#include <gtest/gtest.h>
#include <linux/kd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/doslink.h"
#include "platform/thread.h"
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

// The DOS session's program: every read shown in hex on the next row ("key: 3b bb").
const char kRawReader[] =
    "stty raw -echo min 16 time 2; "
    "printf '\\033[H\\033[2Jraw keyboard reader\\r\\nready'; row=4; "
    "while :; do "
    "  k=$(dd bs=16 count=1 2>/dev/null | od -An -tx1 | tr -s ' '); "
    "  printf '\\033[%d;1Hkey:%s' $row \"$k\"; row=$((row + 1)); "
    "done";

const char kOwnProgram[] =
    "printf '\\033[H\\033[2Jown session picture\\n'; while read x; do [ \"$x\" = end ] && exit 0; "
    "done\n";

std::string WhyNoDosLink() {
  const std::string why = TestConsoles::Unavailable();
  if (!why.empty()) return why;
  if (OsMajorVersion() < 20) return "this process may not type into the consoles (no DOS link)";
  return "";
}

class DosLinkEndToEnd : public testing::ConsolesTest {
 protected:
  std::string Unavailable() const override { return WhyNoDosLink(); }
  void TearDown() override {
    session_.reset();  // the engine lets go of the console before it is put back
    consoles_.reset();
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

  // The caller's picture shows the console's rows and its cursor.
  void ExpectPictureOf(uint16_t n) {
    std::string why;
    const bool same = session_->WaitFor(
        [&](const RemoteTerminal& r) {
          std::vector<uint8_t> cells;
          ConsoleGeometry g;
          if (!consoles_->Read(n, &cells, &g)) return false;
          for (int row = 0; row < g.rows - 1; ++row) {
            if (r.Row(row) != consoles_->Row(n, row)) {
              why = "row " + std::to_string(row) + ": \"" + r.Row(row) + "\", console's \"" +
                    consoles_->Row(n, row) + "\"";
              return false;
            }
          }
          why = "cursor " + std::to_string(r.CursorRow()) + "," + std::to_string(r.CursorCol()) +
                ", console's " + std::to_string(g.cursorRow) + "," + std::to_string(g.cursorCol);
          return r.CursorRow() == g.cursorRow && r.CursorCol() == g.cursorCol;
        },
        10000);
    EXPECT_TRUE(same) << why << "\n" << session_->remote().Text();
  }

  ScratchDir dir_;
  std::unique_ptr<TelmoxSession> session_;
};

TEST_F(DosLinkEndToEnd, TheCallersKeysReachARawKeyboardAsScanCodesAndThePictureFollows) {
  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0) << "no free console";
  consoles_->SetKeyboardMode(n, K_RAW);
  consoles_->Run(n, kRawReader);
  ASSERT_TRUE(TestConsoles::WaitUntil([&] { return consoles_->Row(n, 1) == "ready"; }, 10000))
      << consoles_->Row(n, 1);

  session_ = std::make_unique<TelmoxSession>(BuiltProgram("telmox"));
  ASSERT_TRUE(
      session_->Start(LinkKind::Socket, {}, {"sh", dir_.Write("own.sh", kOwnProgram)}, kEnv));
  ASSERT_TRUE(session_->WaitForText("own session picture", 10000)) << session_->remote().Text();
  Pick("tty" + std::to_string(n) + ": sh");
  ExpectPictureOf(n);
  EXPECT_EQ(consoles_->Active(), n);

  const struct {
    const char* name;
    const char* keys;  // on the link
    const char* hex;   // what the program read
  } typed[] = {
      {"F1", "\x1b" "1", "3b bb"},
      {"cursor-up", "\x1bw", "e0 48 e0 c8"},
      {"a", "a", "1e 9e"},
  };
  int row = 3;
  for (const auto& t : typed) {
    SCOPED_TRACE(t.name);
    session_->Type(t.keys);
    ASSERT_TRUE(TestConsoles::WaitUntil(
        [&] { return consoles_->Row(n, row) == std::string("key: ") + t.hex; }, 10000))
        << consoles_->Row(n, row);
    ++row;
  }
  ExpectPictureOf(n);

  // Back to the own session: its picture, and the caller's keys reach its program.
  Pick("Return to original session");
  EXPECT_TRUE(session_->WaitFor(
      [](const RemoteTerminal& r) { return r.Row(0) == "own session picture"; }, 10000))
      << session_->remote().Text();
  session_->Type("end\r");
  EXPECT_EQ(session_->WaitExit(15000), 0);
  EXPECT_EQ(consoles_->Row(n, row), "");  // nothing more reached the console
}

TEST(DosLinkMissing, WithoutVdmlinkBesideTelmoxTheSessionSaysSoAndRunsOn) {
  const std::string why = WhyNoDosLink();
  if (!why.empty()) GTEST_SKIP() << why << ": telmox does not look for vdmlink";
  ScratchDir dir;
  const std::string telmox = dir.path() + "/telmox";
  std::filesystem::copy_file(BuiltProgram("telmox"), telmox);
  std::vector<std::string> env = kEnv;
  env.push_back("PATH=/usr/bin:/bin");  // no vdmlink along the path either
  TelmoxSession session(telmox);
  // A program that leaves the screen as it is, so the start-up's messages stay on it.
  ASSERT_TRUE(session.Start(LinkKind::Socket, {},
                            {"sh", dir.Write("own.sh", "while read x; do [ \"$x\" = end ] && "
                                                       "exit 0; done\n")},
                            env));
  EXPECT_TRUE(session.WaitFor(
      [](const RemoteTerminal& r) {
        const int missing = r.FindRow(kDosLinkUnavailable);
        return missing >= 0 && r.FindRow("Press Esc to display help text!") > missing;
      },
      10000))
      << session.remote().Text();
  session.Type("end\r");
  EXPECT_EQ(session.WaitExit(15000), 0);
}

}  // namespace
}  // namespace telmox
