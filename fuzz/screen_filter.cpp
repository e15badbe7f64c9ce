// SPDX-License-Identifier: MIT
// Fuzz target: netrelay's screen filter, fed the engine's screen stream. Byte 0 seeds how
// the rest is cut into reads; the rest is the stream. For a plain and for a UTF-8
// terminal, besides "no crash":
//   - the output and the end do not depend on how the stream is cut into reads;
//   - the session ends exactly when the stream holds the end-of-session record;
//   - for a plain terminal the output is the stream up to the record, byte for byte
//     (before the end, all but a held-back start of the record);
//   - for a UTF-8 terminal a stream without escape sequences comes out as valid UTF-8,
//     and plain ASCII text without them unchanged.
// Then the stream's picture (the UTF-8 output read by the Picture) is drawn by the
// TerminalView at a terminal size the seed picks, half the stream at a time, and once
// more after a resize: a second emulator of the terminal's size, fed the view's bytes,
// must show exactly the window of the picture, the hint row where part is hidden, blanks
// elsewhere, the cursor where the picture has it, and for a plain terminal no byte
// above 0x7E.
#include <string>
#include <string_view>

#include "common/screenpacket.h"
#include "fuzz/fuzz_check.h"
#include "netrelay/glyphs.h"
#include "netrelay/picture.h"
#include "netrelay/screenfilter.h"
#include "netrelay/view.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;
using telmox::fuzz::Steps;

namespace {

const std::string_view kEnd(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t cp = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // cut short
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The oracle terminal after the view's bytes against the picture.
void CheckView(const Picture& oracle, const TerminalView& view, const PictureFrame& picture, bool utf8) {
  PictureFrame shown;
  oracle.Frame(shown);
  const bool hidden = view.windowRows() < picture.rows || view.windowColumns() < picture.columns;
  for (int r = 0; r < shown.rows; ++r) {
    for (int c = 0; c < shown.columns; ++c) {
      const ScreenCell& got = shown.At(r, c);
      if (r < view.windowRows() && c < view.windowColumns()) {
        ScreenCell want = picture.At(view.top() + r, view.left() + c);
        if (want.ch < 0x20 || want.ch == 0x7F) want.ch = U'?';
        if (!utf8 && want.ch >= 0x7F) want.ch = static_cast<unsigned char>(AsciiStandIn(want.ch));
        FUZZ_CHECK(got == want);
      } else if (hidden && r == view.windowRows()) {
        FUZZ_CHECK((got.attrs & kAttrReverse) != 0);
      } else {
        FUZZ_CHECK(got.Blank());
      }
    }
  }
  FUZZ_CHECK(shown.cursorRow == picture.cursorRow - view.top());
  FUZZ_CHECK(shown.cursorCol == picture.cursorCol - view.left());
}

void DrawAndCheck(std::string_view utf8Stream, uint8_t seed) {
  const bool utf8 = (seed & 1) != 0;
  const int rowsA = 1 + (seed * 7) % 64, columnsA = 1 + (seed * 29) % 160;
  const int rowsB = 1 + (seed * 11 + 24) % 64, columnsB = 1 + (seed * 37 + 79) % 160;
  Picture session;
  TerminalView view(utf8, rowsA, columnsA);
  Picture oracle(rowsA, columnsA);
  PictureFrame picture;
  std::string out;
  const size_t half = utf8Stream.size() / 2;
  for (const std::string_view part : {utf8Stream.substr(0, half), utf8Stream.substr(half)}) {
    session.Feed(part);
    session.Frame(picture);
    out.clear();
    view.Render(picture, out);
    if (!utf8)
      for (char ch : out) FUZZ_CHECK(static_cast<uint8_t>(ch) < 0x7F);
    oracle.Feed(out);
    CheckView(oracle, view, picture, utf8);
  }
  view.Resize(rowsB, columnsB);
  Picture resized(rowsB, columnsB);
  resized.Feed(std::string(static_cast<size_t>(rowsB * columnsB), 'x'));  // whatever was there
  out.clear();
  view.Render(picture, out);
  resized.Feed(out);
  CheckView(resized, view, picture, utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t seed = in.Byte();
  const std::string_view stream = in.Rest();
  const size_t at = stream.find(kEnd);
  const std::string_view shown = stream.substr(0, at);

  for (const bool utf8 : {false, true}) {
    ScreenFilter whole(utf8);
    std::string wholeOut;
    const bool wholeEnded =
        whole.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), wholeOut);
    FUZZ_CHECK(wholeEnded == whole.Ended());
    FUZZ_CHECK(wholeEnded == (at != std::string_view::npos));

    Steps steps(seed);
    ScreenFilter pieces(utf8);
    std::string piecesOut;
    bool piecesEnded = false;
    size_t pos = 0;
    while (pos < stream.size()) {
      const std::string_view part = stream.substr(pos, 1 + steps.Next(9));
      pos += part.size();
      piecesEnded = pieces.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), piecesOut);
      if (piecesEnded) {
        // Nothing after the end is looked at.
        FUZZ_CHECK(pos >= at + kEnd.size() && pos - part.size() < at + kEnd.size());
        break;
      }
    }
    FUZZ_CHECK(piecesEnded == wholeEnded);
    FUZZ_CHECK(piecesOut == wholeOut);

    if (!utf8) {
      if (wholeEnded) {
        FUZZ_CHECK(wholeOut == shown);
      } else {
        // All but a held-back start of the record.
        FUZZ_CHECK(shown.substr(0, wholeOut.size()) == wholeOut);
        const std::string_view held = shown.substr(wholeOut.size());
        FUZZ_CHECK(held.size() < kEnd.size() && kEnd.substr(0, held.size()) == held);
      }
    } else if (shown.find('\x1b') == std::string_view::npos) {
      FUZZ_CHECK(ValidUtf8(wholeOut));
      bool ascii = true;
      for (char c : shown) ascii = ascii && c != 0x02 && static_cast<uint8_t>(c) < 0x7F;
      // Record bytes held back at the end are not shown yet.
      if (ascii && wholeEnded) FUZZ_CHECK(wholeOut == shown);
    }
    if (utf8) DrawAndCheck(wholeOut, seed);
  }
  return 0;
}
