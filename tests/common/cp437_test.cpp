// SPDX-License-Identifier: MIT
#include "common/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace telmox {
namespace {

// Each row pins one byte's glyph. Byte 0x00 is expected as a blank rather than as code point zero,
// and control bytes such as 0x01 and 0x1B map to visible glyphs.
TEST(Cp437Test, KnownGlyphs) {
  struct Row {
    uint8_t byte;
    char32_t unicode;
  };
  const Row rows[] = {
      {0x00, U' '},     {0x01, U'\u263A'}, {0x1B, U'\u2190'}, {'A', U'A'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
      {0xB3, U'\u2502'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDA, U'\u250C'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Row& r : rows) {
    // Failures are tagged with the byte as a number, so a bad row can be found among the sixteen.
    SCOPED_TRACE(static_cast<int>(r.byte));
    EXPECT_EQ(Cp437ToUnicode(r.byte), r.unicode);
  }
}

// The loop starts at 1 because byte 0 shows as a blank. Converting that blank back gives the space
// byte, not 0, so byte 0 cannot round-trip.
TEST(Cp437Test, EveryByteButNulRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b);
  }
}

TEST(Cp437Test, LookAlikesAndUnknowns) {
  // A character without an exact code page glyph takes a look-alike. An unknown one falls back to
  // '?', or to the second argument when one is given (0 on the last line).
  EXPECT_EQ(UnicodeToCp437(U'\u256D'), 0xDA);  // rounded corner
  EXPECT_EQ(UnicodeToCp437(U'\u2501'), 0xC4);  // heavy horizontal
  EXPECT_EQ(UnicodeToCp437(U'\u4E2D'), '?');
  EXPECT_EQ(UnicodeToCp437(U'\U0001F600'), '?');
  EXPECT_EQ(UnicodeToCp437(U'\u20AC', 0), 0);
}

TEST(Cp437Test, Utf8Forms) {
  // Four bytes hold the longest UTF-8 sequence. Each call returns its byte count, which sizes the
  // compared string.
  char out[4];
  EXPECT_EQ(std::string(out, Cp437ToUtf8('a', out)), "a");
  EXPECT_EQ(std::string(out, Cp437ToUtf8(0x82, out)), "\xc3\xa9");
  EXPECT_EQ(std::string(out, Cp437ToUtf8(0xC9, out)), "\xe2\x95\x94");
  EXPECT_EQ(std::string(out, EncodeUtf8(U'\U0001F600', out)), "\xf0\x9f\x98\x80");
  // A lone surrogate has no UTF-8 form, so the replacement character U+FFFD is written in its
  // place.
  EXPECT_EQ(std::string(out, EncodeUtf8(0xD800, out)), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace telmox
