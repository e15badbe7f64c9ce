// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/crc16.h"
#include "common/doslinkmessage.h"
#include "common/keypacket.h"
#include "common/screenpacket.h"

using namespace telmox;

// The nine-digit check string pins the whole-buffer result. The loop then compares each
// single-byte step against an independent bit-by-bit computation.
TEST(Crc16, CheckValueAndAgreesWithBitwiseStep) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
  // Oracle: the textbook bit-by-bit step over every byte from several start values.
  for (const uint16_t start : {uint16_t{0x0000}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    for (int b = 0; b < 256; ++b) {
      // The oracle works most significant bit first: the byte goes into the high half, then eight
      // shifts run, each XORing in 0x1021 when the top bit was set.
      uint16_t crc = static_cast<uint16_t>(start ^ (b << 8));
      for (int i = 0; i < 8; ++i)
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      // ASSERT stops at the first mismatch, so a bad table entry yields one failure rather than
      // hundreds.
      ASSERT_EQ(Crc16Update(start, static_cast<uint8_t>(b)), crc) << start << " " << b;
    }
  }
}

TEST(Records, WireLayoutIsLittleEndianAndPacked) {
  KeyPacket k;
  k.charCode = 0x41;
  k.scanCode = 0x1E;
  k.keyStatus = kKeyStatusFinal;
  k.shiftState = kShiftAlt;
  k.timeMs = 0x01020304;
  k.driverFlags = kDriverRelease;
  // Copying exactly 14 bytes only works if the record has no padding between or after its fields.
  uint8_t raw[14];
  std::memcpy(raw, &k, sizeof raw);
  // charCode and scanCode sit at bytes 2 and 3. timeMs 0x01020304 appears as 4, 3, 2, 1, so
  // multi-byte fields are little-endian.
  const uint8_t want[14] = {0, 0, 0x41, 0x1E, 0x40, 0, 0x08, 0x02, 4, 3, 2, 1, 0x40, 0};
  EXPECT_EQ(0, std::memcmp(raw, want, 14));

  DosLinkMessage m;
  m.session = 7;
  m.key = k;
  m.command = kDosModeQuery;
  uint8_t mraw[18];
  std::memcpy(mraw, &m, sizeof mraw);
  EXPECT_EQ(mraw[0], 7);
  // The embedded key occupies bytes 2 to 15 unchanged, session is at byte 0, and command
  // (kDosModeQuery) is the byte 2 at offset 16.
  EXPECT_EQ(0, std::memcmp(mraw + 2, want, 14));
  EXPECT_EQ(mraw[16], 2);

  ScreenPacket end{0x01, 0xFFFF, 0xFFFF, 0};
  // A ScreenPacket built from these four values must match the first seven bytes of the
  // end-of-session marker.
  EXPECT_EQ(0, std::memcmp(&end, kEndOfSession, 7));
}
