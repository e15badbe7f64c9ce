// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "common/scancodes.h"

using namespace telmox;

// The table maps an ASCII byte to a PC scan code. 0x7F and every byte from 0x80 up have none, so
// they read as 0.
TEST(ScanCodeTable, SpotValuesAndHighHalf) {
  EXPECT_EQ(ScanCodeTable[0x1B], 0x01);
  EXPECT_EQ(ScanCodeTable['a'], 0x1E);
  EXPECT_EQ(ScanCodeTable['Z'], 0x2C);
  EXPECT_EQ(ScanCodeTable['0'], 0x0B);
  EXPECT_EQ(ScanCodeTable['~'], 0x29);
  EXPECT_EQ(ScanCodeTable[0x7F], 0x00);
  EXPECT_EQ(ScanCodeTable[0x1A], 0x7A);
  for (int c = 0x80; c < 256; ++c) EXPECT_EQ(ScanCodeTable[c], 0) << c;
}

TEST(PcKeyScanCodes, ReverseLookUpFindsEveryForm) {
  for (const PcKeyScans& row : PcKeyScanCodes) {
    SCOPED_TRACE(static_cast<int>(row.key));
    // The table is indexed by key value, so each row's position must equal its own key.
    EXPECT_EQ(PcKeyScanCodes[static_cast<int>(row.key)].key, row.key) << "indexed by key";
    // Each of a row's four codes must look up back to the same key and form. The exception is a
    // cursor or editing key's shift code, which is reported as Plain. PcKeyScan must then rebuild
    // the code.
    const struct { uint8_t scan; PcVariant want; } forms[] = {
        {row.plain, PcVariant::Plain}, {row.shift, IsCursorOrEditingKey(row.key) ? PcVariant::Plain : PcVariant::Shift},
        {row.ctrl, PcVariant::Ctrl}, {row.alt, PcVariant::Alt}};
    for (const auto& f : forms) {
      PcKey key;
      PcVariant v;
      ASSERT_TRUE(FindPcKey(f.scan, key, v));
      EXPECT_EQ(key, row.key);
      EXPECT_EQ(v, f.want);
      EXPECT_EQ(PcKeyScan(key, v), f.scan);
    }
  }
  PcKey key;
  PcVariant v;
  // 0x1E is the plain letter a in ScanCodeTable. It belongs to no PcKeyScanCodes row, so the
  // reverse lookup reports false.
  EXPECT_FALSE(FindPcKey(0x1E, key, v));
  EXPECT_FALSE(FindPcKey(0x0F, key, v));
}
