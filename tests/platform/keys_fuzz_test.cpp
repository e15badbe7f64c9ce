// SPDX-License-Identifier: MIT
// Robustness: random bytes, split at random and with random pauses, never upset the
// terminal key decoder, and everything it returns is well formed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/keys.h"

using namespace telmox;

TEST(TerminalKeyDecoderFuzz, RandomBytesInRandomPieces) {
  std::mt19937 rng(20261212);
  // Bias towards the bytes that steer the decoder so its states are all reached.
  const std::string steering = "\x1b\x1b\x1b[[O]0123456789;~ABCDHFPQRSZM<?\x07\\\x7f\x08\r";
  for (int round = 0; round < 3000; ++round) {
    TerminalKeyDecoder d(50);
    std::vector<TerminalInput> out;
    uint32_t now = static_cast<uint32_t>(rng());  // also covers the millisecond counter wrapping
    const int pieces = 1 + static_cast<int>(rng() % 8);
    for (int p = 0; p < pieces; ++p) {
      std::string piece;
      const int len = static_cast<int>(rng() % 24);
      for (int i = 0; i < len; ++i)
        piece += (rng() % 2) ? steering[rng() % steering.size()] : static_cast<char>(rng());
      d.Feed(piece, now, out);
      now += static_cast<uint32_t>(rng() % 120);
      if (rng() % 3 == 0) d.Timeout(now, out);
    }
    d.Timeout(now + 1000, out);
    ASSERT_FALSE(d.Pending());
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].kind == TerminalInput::Kind::Raw) {
        ASSERT_FALSE(out[i].raw.empty());
        continue;
      }
      ASSERT_EQ(+out[i].packet.driverFlags, 0);
      ASSERT_LT(i + 1, out.size());
      ASSERT_EQ(+out[i + 1].packet.driverFlags, kDriverRelease);
      ASSERT_TRUE(out[i].packet.keyStatus == kKeyStatusFinal ||
                  out[i].packet.keyStatus == kKeyStatusExtended);
      // Every key the decoder makes has a terminal form again.
      ASSERT_FALSE(EncodeKey(out[i].packet).empty());
      ++i;
    }
  }
}

TEST(EncodeKeyFuzz, RandomPacketsNeverMisbehave) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    KeyPacket k;
    k.monitorFlags = static_cast<uint16_t>(rng() % 8);
    k.charCode = static_cast<uint8_t>(rng());
    k.scanCode = static_cast<uint8_t>(rng());
    k.keyStatus = static_cast<uint8_t>(rng());
    k.shiftState = static_cast<uint16_t>(rng());
    k.driverFlags = static_cast<uint16_t>(rng() % 2 ? 0 : rng());
    const std::string bytes = EncodeKey(k, {rng() % 2 == 0, rng() % 2 == 0});
    ASSERT_LE(bytes.size(), 8u);
  }
}
