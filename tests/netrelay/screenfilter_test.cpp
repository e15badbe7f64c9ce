// SPDX-License-Identifier: MIT
// The engine's stream on its way to the terminal: end-of-session record across read
// boundaries, CP437 shown as UTF-8, escape sequences untouched.
#include "netrelay/screenfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes_printer.h"
#include "common/screenpacket.h"

namespace telmox {
namespace {

using testing::ShowBytes;

// The length constructor keeps every byte of the array, NUL included, rather than stopping at the
// first zero.
const std::string kEnd(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);

// One case: its chunks go, in order, to a fresh filter as separate reads, and all output is
// appended to one string.
struct FilterRow {
  const char* name;
  bool utf8;
  std::vector<std::string> chunks;
  std::string expected;  // everything shown, all chunks together
  // What the last Feed returns and what Ended() reports afterwards.
  bool ended;
};

// Each row gets its own ScreenFilter, so held bytes or an end state never carry into the next row.
void Check(const std::vector<FilterRow>& rows) {
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScreenFilter filter(row.utf8);
    std::string out;
    bool ended = false;
    for (const std::string& chunk : row.chunks) {
      // A row may not list chunks after the record completes; ASSERT returns from Check, which
      // skips the remaining rows.
      ASSERT_FALSE(ended) << "a chunk after the end";
      ended = filter.Feed(chunk, out);
    }
    EXPECT_EQ(ShowBytes(row.expected), ShowBytes(out));
    EXPECT_EQ(row.ended, ended);
    // Ended() must agree with the value Feed returned.
    EXPECT_EQ(row.ended, filter.Ended());
  }
}

TEST(ScreenFilter, EndOfSessionRecord) {
  // head is the first three bytes and tail the rest, so the record straddles a read boundary.
  const std::string head = kEnd.substr(0, 3), tail = kEnd.substr(3);
  std::vector<std::string> bytewise;
  // One read per byte, so the filter must carry a partial match through every read.
  for (char c : kEnd) bytewise.push_back(std::string(1, c));
  Check({
      {"record alone", false, {kEnd}, "", true},
      {"text before it is shown", false, {"abc" + kEnd}, "abc", true},
      {"split 3 + 4 across reads", false, {"abc" + head, tail}, "abc", true},
      {"one byte per read", false, bytewise, "", true},
      {"nothing after it is shown", false, {"x" + kEnd + "more"}, "x", true},
      {"the 5-byte start alone is no end", false, {std::string("\x01\xFF\xFF\xFF\xFF" "A", 6)},
       std::string("\x01\xFF\xFF\xFF\xFF" "A", 6), false},
      {"near miss held, then shown", false, {"ab\x01\xFF", "x"}, "ab\x01\xFFx", false},
      {"record starting inside a near miss", false, {"\x01" + kEnd}, "\x01", true},
      {"split record on a UTF-8 terminal", true, {"\xB3" + head, tail}, "\xE2\x94\x82", true},
  });
}

TEST(ScreenFilter, Cp437ToUtf8) {
  // The ESC byte that starts each escape sequence below.
  const std::string E = "\x1b";
  Check({
      {"ASCII text", true, {"Hello, world"}, "Hello, world", false},
      {"box drawing and block", true, {"\xB3\xC4\xDB"}, "\u2502\u2500\u2588", false},
      {"accented letters", true, {"\x82\x81\xE1"}, "\u00E9\u00FC\u00DF", false},
      {"0x7F is the house glyph", true, {"\x7F"}, "\u2302", false},
      {"0xFF is a no-break space", true, {"\xFF"}, "\u00A0", false},
      {"cursor position and colours pass", true, {E + "[1;1H" + E + "[0;44;1;37mA\xB3"},
       E + "[1;1H" + E + "[0;44;1;37mA\u2502", false},
      {"clear screen, clear to end of line", true, {E + "[2J" + E + "[K"}, E + "[2J" + E + "[K",
       false},
      {"sequence split across reads", true, {E + "[0;4", "4;1;37m\xB3"},
       E + "[0;44;1;37m\u2502", false},
      {"binary coordinates pass untouched", true, {E + "[\xC8;\x90H\xB3"},
       E + "[\xC8;\x90H\u2502", false},
      {"string sequence passes", true, {E + "]0;t\xB3\x07\xB3"}, E + "]0;t\xB3\x07\u2502", false},
      {"scroll LF, TAB and NUL pass", true, {std::string("a\n\tb\0", 5)},
       std::string("a\n\tb\0", 5), false},
      {"escaped glyph: smiley", true, {"\x02\x21"}, "\u263A", false},
      {"escaped glyph: left arrow", true, {"\x02\x3B"}, "\u2190", false},
      {"escaped glyph split across reads", true, {"\x02", "\x2F"}, "\u263C", false},
      {"0x02 before a letter is no glyph", true, {"\x02" "A"}, "\x02" "A", false},
      {"not UTF-8: bytes unchanged", false, {"\xB3\x02\x21" + E + "[1;1H"},
       "\xB3\x02\x21" + E + "[1;1H", false},
  });
}

}  // namespace
}  // namespace telmox

namespace telmox {
namespace {

// Random streams rich in the record's bytes and in escape bytes, cut at random places:
// the output never depends on where the reads were cut, and without UTF-8 it is the
// input up to the record, byte for byte.
TEST(ScreenFilter, ReadBoundariesNeverMatter) {
  // A fixed seed keeps all 500 rounds the same on every run.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 30, a value from 0 to 32767.
    return (seed >> 16) & 0x7FFF;
  };
  // Bytes the filter reacts to: parts of the record, ESC, the glyph prefix 0x02, sequence bytes,
  // BEL.
  const uint8_t alphabet[] = {0x01, 0xFF, 0x00, 0x1B, 0x02, '[', 'A', ';', 0x21, 0xB3, 0x07};
  for (int round = 0; round < 500; ++round) {
    std::string input;
    const size_t len = next() % 64;
    for (size_t i = 0; i < len; ++i) {
      const uint32_t r = next();
      // One draw in four gives r >> 4 cut to a byte, any value; e.g. r = 8 gives 0. Otherwise a
      // byte comes from the alphabet; e.g. r = 5 gives alphabet[5], '['.
      input += static_cast<char>(r % 4 == 0 ? r >> 4 : alphabet[r % sizeof alphabet]);
    }
    // In about one round in three the record is inserted at any position from 0 to the input's
    // size.
    if (next() % 3 == 0) input.insert(next() % (input.size() + 1), kEnd);
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(ShowBytes(input) + (utf8 ? " (UTF-8)" : ""));
      ScreenFilter whole(utf8), pieces(utf8);
      std::string wholeOut, piecesOut;
      const bool wholeEnded = whole.Feed(input, wholeOut);
      bool piecesEnded = false;
      // Feeding stops at the end, as Check requires; pos < size keeps substr's start inside the
      // input.
      for (size_t pos = 0; pos < input.size() && !piecesEnded;) {
        // Piece lengths run from 1 to 5 bytes.
        const size_t n = 1 + next() % 5;
        piecesEnded = pieces.Feed(input.substr(pos, n), piecesOut);
        pos += n;
      }
      EXPECT_EQ(wholeEnded, piecesEnded);
      EXPECT_EQ(ShowBytes(wholeOut), ShowBytes(piecesOut));
      // The first occurrence counts, whether inserted or formed by random bytes.
      const size_t at = input.find(kEnd);
      EXPECT_EQ(at != std::string::npos, wholeEnded);
      // Only without UTF-8 is the output byte-for-byte the input, since the conversion rewrites
      // high bytes.
      if (!utf8 && wholeEnded) {
        EXPECT_EQ(ShowBytes(input.substr(0, at)), ShowBytes(wholeOut));
      }
    }
  }
}

}  // namespace
}  // namespace telmox
