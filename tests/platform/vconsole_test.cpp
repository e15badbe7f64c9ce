// SPDX-License-Identifier: MIT
// The machine's virtual consoles: the title rule, and on real consoles the list with
// titles, switching, reading the screen through /dev/vcsa and through a node of the
// engine's own, the keyboard's mode, and typing into a console's program.
#include "platform/vconsole.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <linux/kd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fakes/test_consoles.h"

using namespace telmox;
using telmox::testing::TestConsoles;

namespace {

TEST(ConsoleTitle, NamesTheConsoleAndItsForegroundProgram) {
  EXPECT_EQ(ConsoleTitle(5, "htop"), "tty5: htop");
  EXPECT_EQ(ConsoleTitle(12, ""), "tty12");
  struct Row {
    const char* wanted;
    bool matches;
  };
  const ConsoleInfo htop{5, "tty5: htop"};
  for (const Row& row : std::vector<Row>{{"tty5: htop", true},
                                         {"tty5", true},
                                         {"tty5: HTOP", false},
                                         {"htop", false},
                                         {"tty50", false},
                                         {"tty5:", false},
                                         {"", false}}) {
    SCOPED_TRACE(row.wanted);
    EXPECT_EQ(ConsoleMatches(htop, row.wanted), row.matches);
  }
}

// Without access to the consoles (not root, not in the tty group) nothing is listed or
// known, and nothing can be read or typed: the engine then offers its own session only.
TEST(ConsolesWithoutAccess, ListNothingAndFailQuietly) {
  const auto check = [] {
    LinuxVirtualConsoles vcs;
    std::vector<uint8_t> cells(4000);
    size_t length = 0;
    ConsoleGeometry g;
    ConsoleKeyboard kb;
    return vcs.List().empty() && vcs.Active() == 0 && Failed(vcs.Activate(2)) &&
           Failed(vcs.ReadScreen(1, cells.data(), cells.size(), &length, &g, true)) &&
           Failed(vcs.Keyboard(1, &kb)) && Failed(vcs.Type(1, "x"));
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // As root: the same from a child that has given root up (and cannot make nodes).
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TELMOX_PIPE_DIR", "/nonexistent/telmox-test", 1);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class RealConsoles : public telmox::testing::ConsolesTest {};

TEST_F(RealConsoles, ListedWithTheirForegroundProgramAndSwitchedTo) {
  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0);
  consoles_->Run(n, "exec sleep 60");
  LinuxVirtualConsoles vcs;
  const std::string want = "tty" + std::to_string(n) + ": sleep";
  ASSERT_TRUE(TestConsoles::WaitUntil(
      [&] {
        for (const ConsoleInfo& c : vcs.List())
          if (c.number == n && c.title == want) return true;
        return false;
      },
      5000));
  EXPECT_EQ(vcs.Active(), consoles_->initialActive());
  ASSERT_EQ(vcs.Activate(n), ApiRet::Ok);
  EXPECT_EQ(vcs.Active(), n);
  EXPECT_EQ(consoles_->Active(), n);
  ASSERT_EQ(vcs.Activate(consoles_->initialActive()), ApiRet::Ok);
  EXPECT_EQ(vcs.Active(), consoles_->initialActive());
  // A console that is not allocated is not switched to, and not allocated by trying.
  const uint16_t free = consoles_->FreeNumber();
  EXPECT_NE(vcs.Activate(free), ApiRet::Ok);
  EXPECT_FALSE(consoles_->Allocated(free));
}

TEST_F(RealConsoles, ScreenReadThroughDevAndThroughAnOwnNodeAlike) {
  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0);
  ASSERT_TRUE(
      consoles_->Write(n, "\x1b[H\x1b[2J\x1b[1;31mred\x1b[0m \xe2\x94\x8c\xe2\x94\x80\x1b[3;7H"));
  LinuxVirtualConsoles dev, own(/*ownNodes=*/true);
  std::vector<uint8_t> a(65536), b(65536);
  size_t lenA = 0, lenB = 0;
  ConsoleGeometry ga, gb;
  ASSERT_TRUE(TestConsoles::WaitUntil(
      [&] {
        return !Failed(dev.ReadScreen(n, a.data(), a.size(), &lenA, &ga, true)) &&
               ga.cursorRow == 2 && ga.cursorCol == 6;
      },
      5000));
  ASSERT_EQ(own.ReadScreen(n, b.data(), b.size(), &lenB, &gb, true), ApiRet::Ok);
  EXPECT_EQ(lenA, 2u * ga.rows * ga.columns);
  ASSERT_EQ(lenA, lenB);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + static_cast<long>(lenA)),
            std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(lenB)));
  EXPECT_EQ(gb.rows, ga.rows);
  EXPECT_EQ(gb.cursorRow, 2);
  EXPECT_EQ(gb.cursorCol, 6);
  // Bold red, then the CP437 box corner and line.
  EXPECT_EQ(a[0], 'r');
  EXPECT_EQ(a[1], 0x0C);
  EXPECT_EQ(a[8], 0xDA);
  EXPECT_EQ(a[10], 0xC4);
  // Fast reads on the open descriptor follow the screen.
  ASSERT_TRUE(consoles_->Write(n, "X"));
  ASSERT_TRUE(TestConsoles::WaitUntil(
      [&] {
        return !Failed(own.ReadScreen(n, b.data(), b.size(), &lenB, &gb, false)) &&
               b[2u * (2u * gb.columns + 6u)] == 'X';
      },
      5000));
  // The own node was removed once open: nothing is left in the private folder.
}

TEST_F(RealConsoles, KeysTypedReachTheProgramUnlessTheKeyboardIsRaw) {
  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0);
  consoles_->Run(
      n,
      "stty -echo; printf 'ready\\n'; while read -r line; do printf 'got[%s]\\n' \"$line\"; done");
  ASSERT_TRUE(TestConsoles::WaitUntil([&] { return consoles_->Row(n, 0) == "ready"; }, 5000));
  LinuxVirtualConsoles vcs;
  ConsoleKeyboard kb;
  ASSERT_EQ(vcs.Keyboard(n, &kb), ApiRet::Ok);
  EXPECT_TRUE(kb.takesKeys);
  EXPECT_TRUE(kb.modes.unicode);
  ASSERT_EQ(vcs.Type(n, "typed \xc3\xa9\r"), ApiRet::Ok);
  ASSERT_TRUE(
      TestConsoles::WaitUntil([&] { return consoles_->Row(n, 1) == "got[typed \x82]"; }, 5000))
      << consoles_->Row(n, 1);
  // A program reading key codes owns the keyboard: no keys can be typed for it.
  consoles_->SetKeyboardMode(n, K_MEDIUMRAW);
  ASSERT_EQ(vcs.Keyboard(n, &kb), ApiRet::Ok);
  EXPECT_FALSE(kb.takesKeys);
  consoles_->SetKeyboardMode(n, K_RAW);
  ASSERT_EQ(vcs.Keyboard(n, &kb), ApiRet::Ok);
  EXPECT_FALSE(kb.takesKeys);
  vcs.Release();
}

}  // namespace
