// SPDX-License-Identifier: MIT
// Robustness: random bytes from the caller never upset the remote input decoder, and
// every key it makes is a press/release pair.
#include <gtest/gtest.h>

#include <random>

#include "engine/input.h"

using namespace telmox;

TEST(RemoteInputDecoderFuzz, RandomBytes) {
  // The fixed seed makes every round repeat on each run.
  std::mt19937 rng(1206);
  const uint8_t steering[] = {0x1B, 0x1B, '[', 'A', 's', 'l', 'a', '!', 'w', 0, 0x09, 0x03};
  for (int round = 0; round < 2000; ++round) {
    RemoteInputDecoder d(static_cast<uint32_t>(rng()));
    uint32_t seconds = static_cast<uint32_t>(rng());
    for (int i = 0; i < 64; ++i) {
      // Half the bytes come from the steering table (ESC, '[', letters, NUL, tab and 0x03) so that
      // escape handling is exercised. The other half are fully random.
      const uint8_t b = (rng() % 2) ? steering[rng() % sizeof steering] : static_cast<uint8_t>(rng());
      // Time moves forward by 0 to 2 seconds per byte.
      seconds += static_cast<uint32_t>(rng() % 3);
      DecodedInput out = d.Feed(b, {seconds, static_cast<uint32_t>(rng())}, rng() % 2 == 0);
      if (out.hasKey) {
        // Unary + prints the values as numbers. A key must come as a press and a release with the
        // same time.
        ASSERT_EQ(+out.press.driverFlags, 0);
        ASSERT_EQ(+out.release.driverFlags, kDriverRelease);
        ASSERT_EQ(+out.press.timeMs, +out.release.timeMs);
        ASSERT_EQ(out.command, InputCommand::None) << "a key or a command, not both";
        ASSERT_TRUE(out.press.keyStatus == kKeyStatusFinal ||
                    out.press.keyStatus == kKeyStatusExtended);
      }
      // The bracket state may exist only while an ESC is pending.
      ASSERT_FALSE(d.ansiBracket() && !d.escPending());
      if (rng() % 4 == 0) {
        const uint32_t later = seconds + static_cast<uint32_t>(rng() % 4);
        // On a quarter of the bytes, a timeout 0 to 3 seconds later may only show the key help,
        // and only while an ESC is pending.
        const InputCommand c = d.Timeout({later, 0}).command;
        ASSERT_TRUE(c == InputCommand::None || (c == InputCommand::ShowKeyHelp && d.escPending()));
      }
    }
  }
}
