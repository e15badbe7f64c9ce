// SPDX-License-Identifier: MIT
#include "engine/ansi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/cp437.h"
#include "tests/engine/screen_testing.h"

namespace telmox {
namespace {

using testing::CellImage;
using testing::RecordingOutput;
using testing::Show;

// ESC is a std::string so that expected streams can be built with + from escape sequences.
const std::string ESC = "\x1b";

// The string is reset first, so every byte past the new length is zero. The "clear string ends at
// its first NUL" case relies on this.
void SetText(TerminalString& s, const std::string& text) {
  s = TerminalString{};
  for (size_t i = 0; i < text.size(); ++i) s.text[i] = static_cast<uint8_t>(text[i]);
  s.length = static_cast<uint16_t>(text.size());
}

// One table row: configure may be null to keep the built-in description, act drives the encoder,
// and expected is the exact byte stream after the final flush.
struct EncoderCase {
  const char* name;
  std::function<void(TerminalParams&)> configure;
  std::function<void(AnsiEncoder&)> act;
  std::string expected;
};

// Runs each row on a fresh encoder for an 80 x 25 screen, with the built-in description
// changed by `configure`.
void RunCases(const std::vector<EncoderCase>& cases) {
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from the built-in description, so one row's configure never leaks into the
    // next.
    TerminalParams params = DefaultTerminalParams();
    if (c.configure) c.configure(params);
    RecordingOutput out;
    AnsiEncoder enc(params, out, kOutBufferSize);
    enc.SetScreenSize(25, 80);
    c.act(enc);
    // Output is buffered up to kOutBufferSize and only full chunks go out on their own. Without
    // this flush, short sequences would still sit in the buffer.
    enc.FlushOutput();
    EXPECT_EQ(Show(out.stream), Show(c.expected));
  }
}

// A description as a classic 190-byte parameter file gives it: no optional fields.
void Classic(TerminalParams& p) {
  // The description is written to the fixed classic image and only kTerminalParamsSize bytes are
  // read back, so fields beyond that layout return at their load defaults. Rows using Classic show
  // the encoder without a home string, relative moves or colour changes.
  const auto image = TerminalParamsImage(p);
  p = LoadTerminalParams(image.data(), kTerminalParamsSize);
}

// Cursor-position forms, from a remote cursor that is not known.
TEST(AnsiEncoderTest, MoveCursorForms) {
  // Rows and columns passed in are 0-based, while the default sequence prints them 1-based:
  // move(24, 79) gives ESC[25;80H.
  auto move = [](uint16_t r, uint16_t c) { return [=](AnsiEncoder& e) { e.MoveCursor(r, c); }; };
  // Worked offsets: in binary form 2+32 gives byte 0x22 and 5+32 gives 0x25. With rowOffset 250,
  // row 24 gives 274, which is clamped to 0xFF, while column 79 plus the default offset of 1 gives
  // 0x50. Zero padding uses three digits unless minDigits raises it.
  RunCases({
      {"home", nullptr, move(0, 0), ESC + "[H"},
      {"home without a home string", Classic, move(0, 0), ESC + "[1;1H"},
      {"bottom right", nullptr, move(24, 79), ESC + "[25;80H"},
      {"zero padded", [](TerminalParams& p) { p.zeroPad = 1; }, move(24, 79), ESC + "[025;080H"},
      {"zero padded to five",
       [](TerminalParams& p) { p.zeroPad = 1; p.minDigits = 5; }, move(3, 4), ESC + "[00004;00005H"},
      {"column first", [](TerminalParams& p) { p.columnFirst = 1; }, move(24, 79), ESC + "[80;25H"},
      {"binary coordinates",
       [](TerminalParams& p) { p.binaryCoordinates = 1; p.rowOffset = 32; p.columnOffset = 32; },
       move(2, 5), ESC + "[" + "\x22" + ";" + "\x25" + "H"},
      {"binary coordinate above 255 is 255",
       [](TerminalParams& p) { p.binaryCoordinates = 1; p.rowOffset = 250; }, move(24, 79),
       ESC + "[" + "\xff" + ";" + "\x50" + "H"},
      {"other strings",
       [](TerminalParams& p) {
         SetText(p.cursorPrefix, ESC + "=");
         SetText(p.cursorSeparator, "");
         SetText(p.cursorSuffix, "");
         // With both offsets zero the printed numbers are the 0-based row and column, so (7, 12)
         // becomes "712" between empty separator and suffix.
         p.rowOffset = 0;
         p.columnOffset = 0;
       },
       move(7, 12), ESC + "=712"},
      {"same place twice sends once",
       nullptr, [](AnsiEncoder& e) { e.MoveCursor(4, 4); e.MoveCursor(4, 4); }, ESC + "[5;5H"},
      {"forgotten cursor sends again",
       nullptr, [](AnsiEncoder& e) { e.MoveCursor(4, 4); e.ForgetCursor(); e.MoveCursor(4, 4); },
       ESC + "[5;5H" + ESC + "[5;5H"},
  });
}

// The cheapest move from a known remote cursor.
struct MoveCase {
  // fromRow and fromCol seed the remote cursor the encoder believes in. kNoPosition means it is
  // unknown, which forces an absolute move.
  const char* name;
  void (*configure)(TerminalParams&);
  uint16_t fromRow, fromCol, row, col;
  std::string expected;
};

TEST(AnsiEncoderTest, CheapestMove) {
  // Costs are compared in bytes, and a tie keeps the simpler control characters. Four backspaces
  // tie with ESC[4D, but five lose to ESC[5D. From column 60 to 1, CR plus ESC[C (5 bytes) beats
  // ESC[59D. Far moves use absolute: ESC[21;71H is 8 bytes against 9 for ESC[18B and ESC[67C.
  // Column 80 means past the last column, where relative moves are not used. Without counts, three
  // right costs 9 bytes against 8 for absolute.
  const MoveCase cases[] = {
      {"already there", nullptr, 3, 10, 3, 10, ""},
      {"one right", nullptr, 3, 10, 3, 11, ESC + "[C"},
      {"six right", nullptr, 3, 10, 3, 16, ESC + "[6C"},
      {"to the row's start", nullptr, 3, 10, 3, 0, "\r"},
      {"one left", nullptr, 3, 10, 3, 9, "\b"},
      {"three left", nullptr, 3, 10, 3, 7, "\b\b\b"},
      {"four left: as cheap either way", nullptr, 3, 10, 3, 6, "\b\b\b\b"},
      {"five left", nullptr, 3, 10, 3, 5, ESC + "[5D"},
      {"far left: CR and right", nullptr, 3, 60, 3, 1, "\r" + ESC + "[C"},
      {"next row's start", nullptr, 3, 10, 4, 0, "\r\n"},
      {"three down", nullptr, 3, 10, 6, 10, "\n\n\n"},
      {"five down", nullptr, 3, 10, 8, 10, ESC + "[5B"},
      {"down to the bottom row", nullptr, 22, 10, 24, 10, "\n\n"},
      {"one up", nullptr, 3, 10, 2, 10, ESC + "[A"},
      {"twelve up", nullptr, 15, 10, 3, 10, ESC + "[12A"},
      {"up and left", nullptr, 15, 10, 14, 8, ESC + "[A\b\b"},
      {"home", nullptr, 15, 10, 0, 0, ESC + "[H"},
      {"far: absolute", nullptr, 2, 3, 20, 70, ESC + "[21;71H"},
      {"after the last column: absolute", nullptr, 3, 80, 4, 0, ESC + "[5;1H"},
      {"after the last column, same row: absolute", nullptr, 3, 80, 3, 78, ESC + "[4;79H"},
      {"unknown: absolute", nullptr, kNoPosition, kNoPosition, 4, 1, ESC + "[5;2H"},
      {"beyond the screen: absolute", nullptr, 24, 0, 30, 0, ESC + "[31;1H"},
      {"classic: one right", Classic, 3, 10, 3, 11, ESC + "[4;12H"},
      {"classic: CR", Classic, 3, 10, 3, 0, "\r"},
      {"classic: three left", Classic, 3, 10, 3, 7, "\b\b\b"},
      {"classic: next row's start", Classic, 3, 10, 4, 0, "\r\n"},
      {"classic: one up", Classic, 3, 10, 2, 10, ESC + "[3;11H"},
      {"classic: home", Classic, 3, 10, 0, 0, ESC + "[1;1H"},
      {"no counts: two right", [](TerminalParams& p) { p.moveCounts = 0; }, 3, 10, 3, 12,
       ESC + "[C" + ESC + "[C"},
      {"no counts: three right", [](TerminalParams& p) { p.moveCounts = 0; }, 3, 10, 3, 13,
       ESC + "[4;14H"},
      {"zero padded count stays plain", [](TerminalParams& p) { p.zeroPad = 1; }, 3, 10, 3, 15,
       ESC + "[5C"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalParams params = DefaultTerminalParams();
    if (c.configure) c.configure(params);
    RecordingOutput out;
    AnsiEncoder enc(params, out, kOutBufferSize);
    enc.SetScreenSize(25, 80);
    // The starting cursor is injected directly, so no bytes for reaching it appear in the stream.
    enc.SetRemoteCursor(c.fromRow, c.fromCol);
    enc.MoveCursor(c.row, c.col);
    enc.FlushOutput();
    EXPECT_EQ(Show(out.stream), Show(c.expected));
    // Whatever form was chosen, the encoder records the target as the new remote cursor.
    EXPECT_EQ(enc.remoteRow(), c.row);
    EXPECT_EQ(enc.remoteCol(), c.col);
  }
}

// A screen size not set yet: nothing is known to be on screen, every move is absolute.
TEST(AnsiEncoderTest, NoScreenSizeNoRelativeMoves) {
  RecordingOutput out;
  AnsiEncoder enc(DefaultTerminalParams(), out, kOutBufferSize);
  // A remote cursor is known here, but without SetScreenSize the encoder still refuses relative
  // moves, even CR and LF.
  enc.SetRemoteCursor(3, 10);
  enc.MoveCursor(3, 11);
  enc.MoveCursor(4, 0);
  enc.FlushOutput();
  EXPECT_EQ(Show(out.stream), Show(ESC + "[4;12H" + ESC + "[5;1H"));
}

// Cells between the cursor and the target that the remote already shows are sent again
// when that is cheapest: only cells in the current colour, never a control character.
struct ResendCase {
  // Rows run from a known cursor on row 3 to a target on the same row. The expected bytes are
  // either resent cells or a cursor move, whichever is cheaper.
  const char* name;
  std::string row;         // what the remote shows on row 3 (all in grey)
  // Only column 12's attribute changes; its character stays what the row text put there.
  uint8_t otherAttr;       // attribute of column 12 (0x07: like the rest)
  uint16_t fromCol, col;
  std::string expected;
  // 2, the value used by most rows, sends a control character as a blank, which may be resent. 1
  // sends it escaped and 0 sends it as it is, and neither is resent.
  uint8_t controlChars = 2;
  uint8_t utf8 = 0;
};

TEST(AnsiEncoderTest, ResendsCellsTheRemoteShows) {
  // Four cells "klmn" tie with ESC[4C at four bytes and are resent; five lose to ESC[5C. A cell of
  // another colour blocks resending. A blank whose attribute differs only in foreground does not,
  // since a blank shows only its background. From column 40, CR plus "$ " costs 3 bytes.
  const ResendCase cases[] = {
      {"one cell", "$ ls -l", 0x07, 2, 3, "l"},
      {"three cells", "abcdefghijklmnop", 0x07, 10, 13, "klm"},
      {"four cells: as cheap as a move", "abcdefghijklmnop", 0x07, 10, 14, "klmn"},
      {"five cells: a move", "abcdefghijklmnop", 0x07, 10, 15, ESC + "[5C"},
      {"a cell of another colour", "abcdefghijklmnop", 0x1F, 11, 13, ESC + "[2C"},
      {"a blank of another foreground", "abcdefghijkl nop", 0x01, 11, 13, "l "},
      {"CR and the row's first cells", "$ ls", 0x07, 40, 2, "\r$ "},
      {"a control character sent as a blank", "ab\x01" "def", 0x07, 1, 3, "b "},
      {"a control character sent as it is", "ab\x01" "def", 0x07, 1, 3, ESC + "[2C", 0},
      {"a control character sent escaped", "ab\x01" "def", 0x07, 1, 3, ESC + "[2C", 1},
      // For a UTF-8 terminal a cell costs its UTF-8 bytes.
      {"utf-8: an accented letter (2 bytes)", "caf\x82 ok", 0x07, 3, 4, "\xc3\xa9", 2, 1},
      {"utf-8: two line cells (6 bytes): a move", "a\xc4\xc4\xc4\xc4" "b", 0x07, 1, 3,
       ESC + "[2C", 2, 1},
      {"utf-8: a control character's glyph", "ab\x14" "def", 0x07, 2, 3, "\xc2\xb6", 2, 1},
  };
  for (const ResendCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalParams params = DefaultTerminalParams();
    params.controlChars = c.controlChars;
    params.utf8 = c.utf8;
    RecordingOutput out;
    AnsiEncoder enc(params, out, kOutBufferSize);
    enc.SetScreenSize(25, 80);
    // The shown image is grey blanks with the row text on row 3; column 12 then gets the row's
    // attribute under test.
    CellImage shown(80, 25, ' ', 0x07);
    shown.Text(3, 0, c.row);
    shown.Put(3, 12, shown.Char(3, 12), c.otherAttr);
    enc.SetAttribute(0x07);
    enc.SetRemoteCursor(3, c.fromCol);
    // Flushing and taking the stream here drops the colour sequence, so only the move's bytes are
    // compared.
    enc.FlushOutput();
    out.Take();
    // Each cell is two bytes (character, attribute), so row 3 of an 80-column image starts at byte
    // 2 * 3 * 80 = 480.
    enc.MoveCursor(3, c.col, shown.cells.data() + 2 * 3 * 80);
    enc.FlushOutput();
    EXPECT_EQ(Show(out.stream), Show(c.expected));
    EXPECT_EQ(enc.remoteCol(), c.col);
  }
}

// Order within a sequence: reset, blink 5, background, intensity 1, foreground. PC colour numbers
// are mapped to ANSI ones: in 0x34, PC background 3 gives 46 and PC foreground 4 (red) gives 31.
// With 0x8E, bit 0x80 adds blink and 0x08 adds intensity.
TEST(AnsiEncoderTest, SetAttributeSequences) {
  auto attr = [](uint8_t a) { return [=](AnsiEncoder& e) { e.SetAttribute(a); }; };
  RunCases({
      {"grey on black", nullptr, attr(0x07), ESC + "[0;40;37m"},
      {"blink bright yellow", nullptr, attr(0x8E), ESC + "[0;5;40;1;33m"},
      {"bright white on blue", nullptr, attr(0x1F), ESC + "[0;44;1;37m"},
      {"red on cyan", nullptr, attr(0x34), ESC + "[0;46;31m"},
      {"no colours", [](TerminalParams& p) { p.ansiColours = 0; }, attr(0x1F), ""},
  });
}

// From a known colour only what differs is sent; a reset where blink or intensity must
// go off. A description without colourChanges sends the whole sequence every time.
TEST(AnsiEncoderTest, ColourChanges) {
  // The flush between the two calls makes each call's bytes visible separately in the expected
  // stream.
  auto change = [](uint8_t from, uint8_t to) {
    return [=](AnsiEncoder& e) {
      e.SetAttribute(from);
      e.FlushOutput();
      e.SetAttribute(to);
    };
  };
  // This is the full sequence for attribute 0x07; it is the first part of most expected streams
  // below.
  const std::string grey = ESC + "[0;40;37m";
  RunCases({
      {"foreground only", nullptr, change(0x07, 0x02), grey + ESC + "[32m"},
      {"background only", nullptr, change(0x07, 0x47), grey + ESC + "[41m"},
      {"intensity on", nullptr, change(0x07, 0x0F), grey + ESC + "[1m"},
      {"blink on", nullptr, change(0x07, 0x87), grey + ESC + "[5m"},
      {"all but intensity and blink", nullptr, change(0x07, 0x1E), grey + ESC + "[44;1;33m"},
      {"intensity off: reset", nullptr, change(0x0F, 0x07), ESC + "[0;40;1;37m" + grey},
      {"blink off: reset", nullptr, change(0x87, 0x17), ESC + "[0;5;40;37m" + ESC + "[0;44;37m"},
      {"unchanged", nullptr, change(0x1F, 0x1F), ESC + "[0;44;1;37m"},
      {"classic: the whole sequence", Classic, change(0x07, 0x0F), grey + ESC + "[0;40;1;37m"},
      {"classic: even unchanged", Classic, change(0x07, 0x07), grey + grey},
      {"clear: the whole sequence", nullptr,
       [](AnsiEncoder& e) { e.SetAttribute(0x07); e.EmitClear(0x07); }, grey + grey + ESC + "[2J"},
      {"clear: only the change", nullptr,
       [](AnsiEncoder& e) { e.SetAttribute(0x07); e.EmitClear(0x17, false); },
       grey + ESC + "[44m" + ESC + "[2J"},
  });
}

// A blank shows only its background: it is written in the current colour when that has
// the same background.
TEST(AnsiEncoderTest, BlankKeepsTheCurrentColour) {
  // Expected trace: 'a' in 0x0A from grey needs only intensity and green, "[1;32m". The 0x07 blank
  // is sent in 0x0A because the backgrounds match. The 0x17 blank needs blue, and since intensity
  // is on, a reset is required.
  RecordingOutput out;
  AnsiEncoder enc(DefaultTerminalParams(), out, kOutBufferSize);
  enc.SetScreenSize(25, 80);
  CellImage img(80, 25, 'x', 0x07);
  img.Put(3, 10, 'a', 0x0A);
  img.Put(3, 11, ' ', 0x07);
  img.Put(3, 12, ' ', 0x17);
  enc.SetAttribute(0x07);
  enc.MoveCursor(3, 10);
  // p walks the byte offsets of columns 10 to 12. false turns off blank-run compression, 160 is
  // the bytes per row, and 3998 is the offset of the last cell of 80 x 25.
  for (size_t p = 2 * (3 * 80 + 10); p < 2 * (3 * 80 + 13); p += 2) enc.EmitCell(img.cells.data(), p, false, 160, 3998);
  enc.FlushOutput();
  EXPECT_EQ(Show(out.stream),
            Show(ESC + "[0;40;37m" + ESC + "[4;11H" + ESC + "[1;32ma " + ESC + "[0;44;37m "));
}

// With colours off, no colour bytes are sent, yet currentAttr still follows the attribute of each
// written cell.
TEST(AnsiEncoderTest, NoColoursStillTracksAttribute) {
  TerminalParams params = DefaultTerminalParams();
  params.ansiColours = 0;
  RecordingOutput out;
  AnsiEncoder enc(params, out, kOutBufferSize);
  CellImage img(80, 25);
  img.Put(0, 1, 'x', 0x1F);
  enc.MoveCursor(0, 1);
  // Offset 2 is cell (0, 1): one two-byte cell in from the start of the image.
  enc.EmitCell(img.cells.data(), 2, true, 160, 3998);
  enc.FlushOutput();
  EXPECT_EQ(Show(out.stream), Show(ESC + "[1;2Hx"));
  EXPECT_EQ(enc.currentAttr(), 0x1F);
}

// The table replaces code page 437 bytes with ASCII look-alikes. 'A' and 0x01 give a blank here. A
// character whose foreground equals its background gives a blank, but 0x19 differs from 0x11 by
// its intensity bit, so it shows.
TEST(AnsiEncoderTest, ConvertCharTable) {
  struct Row {
    uint8_t c, attr, expected;
  };
  const Row rows[] = {
      {0x80, 0x07, 'C'}, {0x8F, 0x07, 'A'}, {0x9B, 0x07, 'c'}, {0x9C, 0x07, ' '},
      {0xA4, 0x07, 'n'}, {0xA5, 0x07, 'N'}, {0xAE, 0x07, '<'}, {0xB0, 0x07, '%'},
      {0xB3, 0x07, '!'}, {0xBA, 0x07, '!'}, {0xC4, 0x07, '-'}, {0xCD, 0x07, '='},
      {0xDB, 0x07, '#'}, {0xDC, 0x07, '*'}, {0xDD, 0x07, ' '}, {0xDF, 0x07, '"'},
      {0xE0, 0x07, ' '}, {0xFE, 0x07, '.'}, {0xFF, 0x07, ' '}, {'A', 0x07, ' '},
      {0x01, 0x07, ' '},
      {0xB3, 0x11, ' '},  // blue on blue: invisible
      {0xB3, 0x19, '!'},  // bright blue on blue is visible
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Show(std::string(1, static_cast<char>(r.c))));
    EXPECT_EQ(AnsiEncoder::ConvertChar(r.c, r.attr), r.expected);
  }
}

// One cell sent from the middle of a row, with the attribute already current.
std::function<void(AnsiEncoder&)> SendCell(uint8_t c, uint8_t attr) {
  return [=](AnsiEncoder& e) {
    CellImage img(80, 25, 'x', attr);
    img.Put(3, 10, c, attr);
    e.MoveCursor(3, 10);
    e.SetRemoteCursor(3, 10);
    e.EmitCell(img.cells.data(), 2 * (3 * 80 + 10), true, 160, 3998);
  };
}

// With nothing set before EmitCell, the move comes first and EmitCell then sends the colour the
// cell needs. Under highChars a box byte in invisible blue on blue goes as a blank. An escaped
// control character takes two bytes.
TEST(AnsiEncoderTest, CellCharacterConversions) {
  RunCases({
      {"box char converted", [](TerminalParams& p) { p.highChars = 1; }, SendCell(0xB3, 0x07),
       ESC + "[4;11H" + ESC + "[0;40;37m!"},
      {"invisible box char", [](TerminalParams& p) { p.highChars = 1; }, SendCell(0xB3, 0x11),
       ESC + "[4;11H" + ESC + "[0;44;34m "},
      {"box char as is", nullptr, SendCell(0xB3, 0x07), ESC + "[4;11H" + ESC + "[0;40;37m\xb3"},
      {"control converted", nullptr, SendCell(0x01, 0x07), ESC + "[4;11H" + ESC + "[0;40;37m "},
      {"control escaped", [](TerminalParams& p) { p.controlChars = 1; }, SendCell(0x01, 0x07),
       ESC + "[4;11H" + ESC + "[0;40;37m\x02\x21"},
      {"control as is", [](TerminalParams& p) { p.controlChars = 0; }, SendCell(0x01, 0x07),
       ESC + "[4;11H" + ESC + "[0;40;37m\x01"},
  });
}

// A UTF-8 terminal gets each character as the UTF-8 of its code page 437 glyph: the
// lines and corners of boxes and menus, blocks, accented letters and the glyphs of the
// control codes; what highChars converts and escaped or raw control characters go as
// they do for any terminal.
TEST(AnsiEncoderTest, Utf8CellTable) {
  // Every row starts from the UTF-8 description; the three rows added after the loop each change
  // one thing about it.
  auto utf8 = [](TerminalParams& p) { p = Utf8TerminalParams(); };
  struct Row {
    const char* name;
    uint8_t c;
    std::string bytes;
  };
  const Row rows[] = {
      {"horizontal line", 0xC4, "\xe2\x94\x80"},       // U+2500
      {"vertical line", 0xB3, "\xe2\x94\x82"},         // U+2502
      {"top left corner", 0xDA, "\xe2\x94\x8c"},       // U+250C
      {"bottom right corner", 0xD9, "\xe2\x94\x98"},   // U+2518
      {"tee", 0xC3, "\xe2\x94\x9c"},                   // U+251C
      {"menu top left", 0xC9, "\xe2\x95\x94"},         // U+2554
      {"menu double line", 0xCD, "\xe2\x95\x90"},      // U+2550
      {"menu side", 0xBA, "\xe2\x95\x91"},             // U+2551
      {"menu bottom right", 0xBC, "\xe2\x95\x9d"},     // U+255D
      {"full block", 0xDB, "\xe2\x96\x88"},            // U+2588
      {"light shade", 0xB0, "\xe2\x96\x91"},           // U+2591
      {"e acute", 0x82, "\xc3\xa9"},                    // U+00E9
      {"sharp s", 0xE1, "\xc3\x9f"},                    // U+00DF
      {"no-break space", 0xFF, "\xc2\xa0"},             // U+00A0
      {"house", 0x7F, "\xe2\x8c\x82"},                 // U+2302
      {"smiley (converted control)", 0x01, "\xe2\x98\xba"},  // U+263A
      {"right arrow (converted control)", 0x1A, "\xe2\x86\x92"},  // U+2192
      {"NUL: a blank", 0x00, " "},
      {"ASCII", 'A', "A"},
  };
  std::vector<EncoderCase> cases;
  for (const Row& r : rows) {
    cases.push_back(
        {r.name, utf8, SendCell(r.c, 0x07), ESC + "[4;11H" + ESC + "[0;40;37m" + r.bytes});
  }
  // highChars conversion takes precedence over the UTF-8 form, so the line byte goes out as its
  // ASCII look-alike.
  cases.push_back({"high characters converted win", [](TerminalParams& p) {
                     p = Utf8TerminalParams();
                     p.highChars = 1;
                   },
                   SendCell(0xC4, 0x07), ESC + "[4;11H" + ESC + "[0;40;37m-"});
  cases.push_back({"escaped control stays escaped", [](TerminalParams& p) {
                     p = Utf8TerminalParams();
                     p.controlChars = 1;
                   },
                   SendCell(0x01, 0x07), ESC + "[4;11H" + ESC + "[0;40;37m\x02\x21"});
  // A description without the UTF-8 flag sends the code page 437 byte itself.
  cases.push_back({"a file without the flag: CP437 bytes", [](TerminalParams& p) {
                     p = XtermTerminalParams();
                   },
                   SendCell(0xC9, 0x07), ESC + "[4;11H" + ESC + "[0;40;37m\xc9"});
  RunCases(cases);
}

// Every character above 0x7E goes to a UTF-8 terminal as its code page 437 glyph, to
// any other as the CP437 byte; the encoder counts the bytes it sends.
TEST(AnsiEncoderTest, Utf8AgainstTheCp437Table) {
  // Each byte from 0x7F to 0xFF is checked for both descriptions; only the tail of the stream,
  // after the move and colour, is compared.
  for (int c = 0x7F; c <= 0xFF; ++c) {
    SCOPED_TRACE(c);
    for (bool utf8 : {false, true}) {
      TerminalParams params = utf8 ? Utf8TerminalParams() : XtermTerminalParams();
      RecordingOutput out;
      AnsiEncoder enc(params, out, kOutBufferSize);
      enc.SetScreenSize(25, 80);
      SendCell(static_cast<uint8_t>(c), 0x07)(enc);
      // emitted() is read before the flush and still equals everything written, so bytes are
      // counted when buffered, not when flushed.
      const uint64_t before = enc.emitted();
      enc.FlushOutput();
      std::string want(1, static_cast<char>(c));
      if (utf8) {
        char buf[4];
        want.assign(buf, Cp437ToUtf8(static_cast<uint8_t>(c), buf));
      }
      ASSERT_GE(out.stream.size(), want.size());
      EXPECT_EQ(Show(out.stream.substr(out.stream.size() - want.size())), Show(want));
      // CharBytes must agree with what is actually sent, since resending cells (as in
      // ResendsCellsTheRemoteShows) is costed with it.
      EXPECT_EQ(enc.CharBytes(static_cast<uint8_t>(c)), want.size());
      EXPECT_EQ(before, out.stream.size());
    }
  }
}

// Blank runs: row 3 holds "ab" then blanks; the cell at `col` is sent with compression.
struct BlankRunCase {
  // Each row blanks row 3 from col to the end, optionally with one later text cell, and sends the
  // cell at col with compression on.
  const char* name;
  int col;                // cell sent
  int lastText;           // last non-blank column of the row (-1: none after col)
  uint16_t tabColumns;    // tab width in columns (0: none)
  bool shownBlank;        // the remote already shows blanks there
  std::string expected;   // bytes after the move and colour
  size_t next;            // column of the next position (80 = next row)
  uint16_t remoteCol;
};

TEST(AnsiEncoderTest, BlankRunForms) {
  // ESC[K costs 3 bytes, so it wins for three or more blanks that reach the end of the row, and it
  // leaves remoteCol where it was. Blanks the remote already shows need no clearing. A tab from 78
  // with two-column stops lands on 80, covering 78 and 79, but only over cells the remote shows
  // blank. With three-column stops the tab would pass the row's end.
  const BlankRunCase cases[] = {
      {"seven blanks to the end: clear to eol", 72, -1, 0, false, ESC + "[K", 80, 72},
      {"three cells to the end: clear to eol", 77, -1, 0, false, ESC + "[K", 80, 77},
      {"blanks the remote shows already: the blank", 72, -1, 0, true, " ", 73, 73},
      {"one cell after it: the blank", 78, -1, 0, false, " ", 79, 79},
      {"text later on the row: the blank", 10, 40, 0, false, " ", 11, 11},
      {"one cell after, tab possible", 78, -1, 2, true, "\t", 80, 80},
      {"tab of one column", 78, 79, 1, true, "\t", 79, 79},
      {"tab refused over cells the remote shows differently", 78, -1, 2, false, " ", 79, 79},
      {"tab stop beyond the row", 78, -1, 3, true, " ", 79, 79},
  };
  for (const BlankRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalParams params = DefaultTerminalParams();
    // tabWidth is given in image bytes, two per cell, so a tab of N columns is stored as 2N.
    params.tabWidth = static_cast<uint16_t>(2 * c.tabColumns);
    RecordingOutput out;
    AnsiEncoder enc(params, out, kOutBufferSize);
    CellImage img(80, 25, 'x', 0x07);
    for (int col = c.col; col < 80; ++col) img.Put(3, col, ' ', 0x07);
    if (c.lastText >= 0) img.Put(3, c.lastText, 'z', 0x07);
    CellImage shown(80, 25, c.shownBlank ? ' ' : 'q', 0x07);
    // The clear gives a known colour and screen, and out.Take() then discards those bytes along
    // with the move.
    enc.EmitClear(0x07);
    enc.MoveCursor(3, static_cast<uint16_t>(c.col));
    enc.FlushOutput();
    out.Take();
    // EmitCell returns the image offset of the next cell to send, past every cell a blank run or
    // tab covered.
    size_t next = enc.EmitCell(img.cells.data(), static_cast<size_t>(2 * (3 * 80 + c.col)), true, 160, 3998,
                               shown.cells.data());
    enc.FlushOutput();
    EXPECT_EQ(Show(out.stream), Show(c.expected));
    EXPECT_EQ(next, 2 * (3 * 80 + c.next));
    EXPECT_EQ(enc.remoteCol(), c.remoteCol);
  }
}

// With compression off, a blank at column 70 of an all-blank row goes out as one blank, not as a
// clear to the end of the line.
TEST(AnsiEncoderTest, UnchangedGapIsNeverCompressed) {
  TerminalParams params = DefaultTerminalParams();
  RecordingOutput out;
  AnsiEncoder enc(params, out, kOutBufferSize);
  CellImage img(80, 25, ' ', 0x00);
  enc.MoveCursor(0, 70);
  enc.EmitCell(img.cells.data(), 140, false, 160, 3998);
  enc.FlushOutput();
  EXPECT_EQ(Show(out.stream), Show(ESC + "[1;71H "));
}

TEST(AnsiEncoderTest, RowStartMovesTheCursor) {
  TerminalParams params = DefaultTerminalParams();
  RecordingOutput out;
  AnsiEncoder enc(params, out, kOutBufferSize);
  CellImage img(80, 25, 'x', 0x07);
  enc.EmitClear(0x07);
  enc.FlushOutput();
  out.Take();
  // Writing column 79 leaves the cursor past the last column, so the next row's first cell gets an
  // absolute move rather than CR LF.
  enc.MoveCursor(2, 79);
  enc.EmitCell(img.cells.data(), 2 * (2 * 80 + 79), true, 160, 3998);
  enc.EmitCell(img.cells.data(), 2 * (3 * 80), true, 160, 3998);
  enc.FlushOutput();
  EXPECT_EQ(Show(out.Take()), Show(ESC + "[3;80Hx" + ESC + "[4;1Hx"));
}

TEST(AnsiEncoderTest, ScrollAndClear) {
  // From row 5, ESC[19B reaches the bottom row, then each line feed scrolls one line. From an
  // unknown place ESC[999B is sent. In classic form each new line is then cleared: move to row 24
  // (1-based), ESC[K, line feed, ESC[K. The clear string is cut at its first NUL, and SetText
  // zeroed the bytes past "\x0c".
  RunCases({
      // To the bottom row by the cheapest way; the line feed's new lines are blank
      // already (scrollFills).
      {"scroll two lines from elsewhere", nullptr,
       [](AnsiEncoder& e) { e.MoveCursor(5, 3); e.EmitScroll(2, 25); },
       ESC + "[6;4H" + ESC + "[19B\n\n"},
      {"scroll one line from the bottom row", nullptr,
       [](AnsiEncoder& e) { e.MoveCursor(24, 0); e.EmitScroll(1, 25); }, ESC + "[25;1H\n"},
      {"scroll from an unknown place", nullptr, [](AnsiEncoder& e) { e.EmitScroll(1, 25); },
       ESC + "[999B\n"},
      // A classic file: cursor-to-bottom, and each new line cleared.
      {"classic: scroll two lines from elsewhere", Classic,
       [](AnsiEncoder& e) { e.MoveCursor(5, 3); e.EmitScroll(2, 25); },
       ESC + "[6;4H" + ESC + "[999B\n\n" + ESC + "[24;1H" + ESC + "[K\n" + ESC + "[K"},
      // The cursor-to-bottom step leaves the cursor on the last row, so a cursor
      // believed on the first cleared row must still be moved there.
      {"classic: scroll two lines from the first cleared row", Classic,
       [](AnsiEncoder& e) { e.MoveCursor(23, 0); e.EmitScroll(2, 25); },
       ESC + "[24;1H\n\n\n" + ESC + "[24;1H" + ESC + "[K\n" + ESC + "[K"},
      {"classic: scroll one line from the bottom row", Classic,
       [](AnsiEncoder& e) { e.MoveCursor(24, 0); e.EmitScroll(1, 25); },
       ESC + "[25;1H\n" + ESC + "[K"},
      // Only a line feed is known to keep the column.
      {"another scroll string forgets the cursor",
       [](TerminalParams& p) { SetText(p.scrollString, ESC + "D"); },
       [](AnsiEncoder& e) { e.MoveCursor(24, 5); e.EmitScroll(1, 25); e.MoveCursor(24, 5); },
       ESC + "[25;6H" + ESC + "D" + ESC + "[25;6H"},
      {"clear sends the colour even when current", nullptr,
       [](AnsiEncoder& e) { e.EmitClear(0x07); e.EmitClear(0x07); },
       ESC + "[0;40;37m" + ESC + "[2J" + ESC + "[0;40;37m" + ESC + "[2J"},
      {"clear string ends at its first NUL",
       [](TerminalParams& p) { SetText(p.clearScreen, "\x0c"); p.clearScreen.length = 9; },
       [](AnsiEncoder& e) { e.EmitClear(0x70); }, ESC + "[0;47;30m\x0c"},
      {"clear forgets the cursor", nullptr,
       [](AnsiEncoder& e) { e.MoveCursor(0, 0); e.EmitClear(0x07); e.MoveCursor(0, 0); },
       ESC + "[H" + ESC + "[0;40;37m" + ESC + "[2J" + ESC + "[H"},
  });
}

// What the never-written bottom-right cell shows: known after a clear, a clear to the end
// of the bottom row and a scroll, not after a character shift on the bottom row.
TEST(AnsiEncoderTest, BottomRightCellTracking) {
  RecordingOutput out;
  AnsiEncoder enc(XtermTerminalParams(), out, kOutBufferSize);
  enc.SetScreenSize(25, 80);
  uint8_t ch = 0, attr = 0;
  // Before any clear, the encoder knows nothing about the bottom-right cell, which is never
  // written directly.
  EXPECT_FALSE(enc.CornerShown(&ch, &attr));
  enc.EmitClear(0x17);
  EXPECT_TRUE(enc.CornerShown(&ch, &attr));
  EXPECT_EQ(ch, ' ');
  EXPECT_EQ(attr, 0x17);
  CellImage img(80, 25, ' ', 0x40);
  enc.MoveCursor(24, 70);
  // The blank cells from column 70 to the end of the bottom row go as a clear to the end of line,
  // which leaves the corner blank in 0x40.
  enc.EmitCell(img.cells.data(), 2 * (24 * 80 + 70), true, 160, 3998);  // clear to the end
  EXPECT_TRUE(enc.CornerShown(&ch, &attr));
  EXPECT_EQ(attr, 0x40);
  enc.SetAttribute(0x30);
  // A scroll fills the new bottom line in the current attribute, 0x30 here.
  enc.EmitScroll(1, 25);
  EXPECT_TRUE(enc.CornerShown(&ch, &attr));
  EXPECT_EQ(attr, 0x30);
  enc.MoveCursor(23, 5);
  // A character shift on row 23 leaves the corner's known contents alone; the shift on the bottom
  // row below makes them unknown.
  enc.EmitCharShift(true, 1);
  EXPECT_TRUE(enc.CornerShown(&ch, &attr));
  enc.MoveCursor(24, 5);
  enc.EmitCharShift(false, 1);
  EXPECT_FALSE(enc.CornerShown(&ch, &attr));
}

// A control character sent as it is may move the cursor: the next cell is placed.
TEST(AnsiEncoderTest, RawControlCharacterForgetsTheCursor) {
  TerminalParams params = DefaultTerminalParams();
  params.controlChars = 0;
  RecordingOutput out;
  AnsiEncoder enc(params, out, kOutBufferSize);
  enc.SetScreenSize(25, 80);
  CellImage img(80, 25, 'x', 0x07);
  // The raw line feed is written into the cell. With controlChars 0 it is sent unchanged and may
  // move the remote cursor.
  img.Put(3, 10, '\n');
  enc.SetAttribute(0x07);
  enc.MoveCursor(3, 10);
  enc.EmitCell(img.cells.data(), 2 * (3 * 80 + 10), true, 160, 3998);
  enc.EmitCell(img.cells.data(), 2 * (3 * 80 + 11), true, 160, 3998);
  enc.FlushOutput();
  // After the raw \n the cursor is no longer trusted, so column 11's cell gets the absolute
  // ESC[4;12H.
  EXPECT_EQ(Show(out.stream), Show(ESC + "[0;40;37m" + ESC + "[4;11H\n" + ESC + "[4;12Hx"));
}

TEST(AnsiEncoderTest, EmitBytesFlushesFullChunksInOrder) {
  TerminalParams params = DefaultTerminalParams();
  RecordingOutput out;
  // The buffer is 10 bytes: 3 + 24 = 27 bytes fill two chunks, which are flushed in order, and
  // leave 7 buffered.
  AnsiEncoder enc(params, out, 10);
  std::string data;
  for (int i = 0; i < 27; ++i) data += static_cast<char>('a' + i % 26);
  enc.EmitBytes(reinterpret_cast<const uint8_t*>(data.data()), 3);
  enc.EmitBytes(reinterpret_cast<const uint8_t*>(data.data()) + 3, 24);
  ASSERT_EQ(out.flushes.size(), 2u);
  EXPECT_EQ(out.flushes[0], data.substr(0, 10));
  EXPECT_EQ(out.flushes[1], data.substr(10, 10));
  EXPECT_EQ(enc.outCount(), 7u);
  enc.FlushOutput();
  EXPECT_EQ(out.stream, data);
  // A flush of an empty buffer adds no entry, so the count stays at the three from the 10, 10 and
  // 7 byte flushes.
  enc.FlushOutput();
  EXPECT_EQ(out.flushes.size(), 3u);
}

TEST(AnsiEncoderTest, MoveCostFromCursorStrings) {
  TerminalParams params = DefaultTerminalParams();
  RecordingOutput out;
  // moveCost is derived from the cursor strings: the default gives 12, and the one-byte-longer
  // prefix below gives 14.
  EXPECT_EQ(AnsiEncoder(params, out, 8192).moveCost(), 12u);
  SetText(params.cursorPrefix, ESC + "[[");
  EXPECT_EQ(AnsiEncoder(params, out, 8192).moveCost(), 14u);
}

}  // namespace
}  // namespace telmox
