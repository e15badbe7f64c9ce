// SPDX-License-Identifier: MIT
#include "netrelay/glyphs.h"

#include "common/cp437.h"

namespace telmox {

char AsciiStandIn(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
  if (ch == 0xA0) return ' ';  // no-break space
  // Box drawing: the straight lines keep their direction, corners, tees and crosses are +.
  if (ch == U'\u2500' || ch == U'\u2550' || ch == U'\u2501') return '-';
  if (ch == U'\u2502' || ch == U'\u2551' || ch == U'\u2503') return '|';
  if (ch >= 0x2500 && ch <= 0x257F) return '+';
  // Block elements and shades, and the small square.
  if ((ch >= 0x2580 && ch <= 0x259F) || ch == U'\u25A0') return '#';
  return '?';
}

void AppendGlyph(char32_t ch, bool utf8, std::string& out) {
  if (ch < 0x20 || ch == 0x7F) ch = U'?';  // a control byte would act, not show
  if (!utf8 || ch < 0x80) {
    out += AsciiStandIn(ch);
    return;
  }
  char buf[4];
  out.append(buf, EncodeUtf8(ch, buf));
}

}  // namespace telmox
