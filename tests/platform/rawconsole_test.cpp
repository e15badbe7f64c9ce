// SPDX-License-Identifier: MIT
// The raw-console driver on real consoles of this machine: which key codes a console's
// program reads by its keyboard mode, bytes typed into its input, its cursor and size
// from /dev/vcsa; consoles that are no DOS session, console 0 and consoles not allocated
// (left unallocated) fail. Skipped where the machine has no consoles to give; keyboard
// modes, the active console and the allocations are put back in every outcome.
#include <gtest/gtest.h>
#include <linux/kd.h>

#include "platform/rawconsole.h"
#include "platform/thread.h"
#include "tests/fakes/test_consoles.h"

namespace telmox {
namespace {

using testing::TestConsoles;

class RawConsoleTest : public testing::ConsolesTest {};

TEST_F(RawConsoleTest, KnowsTheKeyCodesTypesAndReadsTheCursorOfAConsole) {
  // Root with the consoles: DOS sessions can be served, and the engine says so.
  EXPECT_TRUE(RawConsolesServe());
  EXPECT_EQ(OsMajorVersion(), 20);

  const uint16_t n = consoles_->Allocate();
  ASSERT_NE(n, 0) << "no free console";
  LinuxRawConsoles driver;
  RawKeyCodes codes;
  EXPECT_EQ(driver.KeyboardCodes(n, &codes), ApiRet::InvalidFunction) << "translated keyboard";
  consoles_->SetKeyboardMode(n, K_RAW);
  ASSERT_EQ(driver.KeyboardCodes(n, &codes), ApiRet::Ok);
  EXPECT_EQ(codes, RawKeyCodes::ScanCodes);
  consoles_->SetKeyboardMode(n, K_MEDIUMRAW);
  ASSERT_EQ(driver.KeyboardCodes(n, &codes), ApiRet::Ok);
  EXPECT_EQ(codes, RawKeyCodes::KeyCodes);

  // What is typed reaches the console's program as its keyboard's bytes.
  consoles_->Run(n,
                 "stty raw -echo min 16 time 2; printf '\\033[H\\033[2Jready'; "
                 "k=$(dd bs=16 count=1 2>/dev/null | od -An -tx1 | tr -s ' '); "
                 "printf '\\033[7;12Hkey:%s' \"$k\"; sleep 60");
  ASSERT_TRUE(TestConsoles::WaitUntil([&] { return consoles_->Row(n, 0) == "ready"; }, 10000));
  ASSERT_EQ(driver.Type(n, "\x67\xE7"), ApiRet::Ok);
  const std::string shown = std::string(11, ' ') + "key: 67 e7";
  ASSERT_TRUE(TestConsoles::WaitUntil([&] { return consoles_->Row(n, 6) == shown; }, 10000))
      << consoles_->Row(n, 6);

  std::vector<uint8_t> cells;
  ConsoleGeometry g;
  ASSERT_TRUE(consoles_->Read(n, &cells, &g));
  uint16_t row = 0, column = 0, rows = 0, columns = 0;
  ASSERT_EQ(driver.Cursor(n, &row, &column), ApiRet::Ok);
  ASSERT_EQ(driver.ScreenSize(n, &rows, &columns), ApiRet::Ok);
  EXPECT_EQ(row, 6);
  EXPECT_EQ(column, 11 + 10);  // after "key: 67 e7"
  EXPECT_EQ(row, g.cursorRow);
  EXPECT_EQ(column, g.cursorCol);
  EXPECT_EQ(rows, g.rows);
  EXPECT_EQ(columns, g.columns);
}

TEST_F(RawConsoleTest, ConsolesThatAreNotThereFailAndStayUnallocated) {
  const uint16_t free = consoles_->FreeNumber();
  ASSERT_NE(free, 0);
  LinuxRawConsoles driver;
  for (const uint16_t n : {uint16_t{0}, free, uint16_t{64}}) {
    SCOPED_TRACE(n);
    RawKeyCodes codes;
    uint16_t a = 0, b = 0;
    EXPECT_NE(driver.KeyboardCodes(n, &codes), ApiRet::Ok);
    EXPECT_NE(driver.Type(n, "a"), ApiRet::Ok);
    EXPECT_NE(driver.Cursor(n, &a, &b), ApiRet::Ok);
    EXPECT_NE(driver.ScreenSize(n, &a, &b), ApiRet::Ok);
  }
  EXPECT_FALSE(consoles_->Allocated(free));
}

}  // namespace
}  // namespace telmox
