// SPDX-License-Identifier: MIT
// The view of the session's picture on the user's terminal. The oracle is a second
// terminal emulator of the user's size: after the view's bytes it must show exactly the
// window of the picture (in the terminal's glyphs), the hint row when part is hidden,
// blanks elsewhere, and the cursor where the program put it.
#include "netrelay/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes_printer.h"
#include "common/cp437.h"
#include "netrelay/glyphs.h"
#include "netrelay/picture.h"

namespace telmox {
namespace {

using testing::ShowBytes;

// The session's stream as the ScreenFilter hands it on: CP437 bytes as UTF-8.
std::string AsUtf8(const std::string& cp437) {
  std::string out;
  for (char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      char buf[4];
      out.append(buf, Cp437ToUtf8(b, buf));
    }
  }
  return out;
}

// "seq 1 40" and a prompt: the last rows hold 17 to 40 and the prompt.
std::string SeqStream() {
  std::string s = "\x1b[2J\x1b[H";
  for (int i = 1; i <= 40; ++i) s += std::to_string(i) + "\r\n";
  return s + "$ ";
}

// A framed, coloured box in the middle, text at all four corners, the cursor inside.
std::string BoxStream() {
  std::string s = "\x1b[2J\x1b[1;1HTL\x1b[1;79HTR\x1b[25;1HBL\x1b[25;78HBR";
  s += "\x1b[10;20H\x1b[1;37;44m\xC9" + std::string(30, '\xCD') + "\xBB";
  s += "\x1b[11;20H\xBA\x1b[0;30;47m Menu \xB3 \xDB\xB0\xB1\xB2 \x02\x21 caf\x82 \x1b[1;37;44m";
  s += "\x1b[11;51H\xBA\x1b[12;20H\xC8" + std::string(30, '\xCD') + "\xBC\x1b[0m";
  return s + "\x1b[11;27H";
}

PictureFrame FrameOf(const std::string& cp437Stream) {
  Picture p;
  p.Feed(AsUtf8(cp437Stream));
  PictureFrame f;
  p.Frame(f);
  return f;
}

// The user's terminal: it starts with stale text everywhere, as a terminal that showed
// something before, so a cell the view forgets shows up.
class Oracle {
 public:
  Oracle(int rows, int columns) : picture_(rows, columns), rows_(rows), columns_(columns) {
    std::string junk = "\x1b[H";
    for (int r = 0; r < rows; ++r) junk += "\x1b[" + std::to_string(r + 1) + "H\x1b[7m" + std::string(static_cast<size_t>(columns), 'x');
    picture_.Feed(junk + "\x1b[0m");
  }
  void Feed(const std::string& bytes) {
    for (char c : bytes) {
      if (!utf8_) {
        ASSERT_LT(static_cast<uint8_t>(c), 0x7F) << "a byte a plain terminal cannot show";
      }
    }
    picture_.Feed(bytes);
  }
  void Plain() { utf8_ = false; }
  PictureFrame Frame() const {
    PictureFrame f;
    picture_.Frame(f);
    return f;
  }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  Picture picture_;
  int rows_, columns_;
  bool utf8_ = true;
};

// Checks the oracle against the view's window of the picture.
void ExpectShows(const Oracle& oracle, const TerminalView& view, const PictureFrame& picture,
                 bool utf8) {
  const PictureFrame shown = oracle.Frame();
  const bool hidden = view.windowRows() < picture.rows || view.windowColumns() < picture.columns;
  int wrong = 0;
  for (int r = 0; r < oracle.rows(); ++r) {
    for (int c = 0; c < oracle.columns(); ++c) {
      const ScreenCell& got = shown.At(r, c);
      if (r < view.windowRows() && c < view.windowColumns()) {
        ScreenCell want = picture.At(view.top() + r, view.left() + c);
        if (!utf8 && want.ch >= 0x7F) want.ch = static_cast<unsigned char>(AsciiStandIn(want.ch));
        if (!(got == want) && ++wrong <= 5)
          ADD_FAILURE() << "cell " << r << "," << c << ": shows U+" << std::hex
                        << static_cast<uint32_t>(got.ch) << " want U+" << static_cast<uint32_t>(want.ch);
      } else if (hidden && r == view.windowRows()) {
        if (!(got.attrs & kAttrReverse) && ++wrong <= 5) ADD_FAILURE() << "hint row " << r << " col " << c;
      } else if (!got.Blank() && ++wrong <= 5) {
        ADD_FAILURE() << "stale cell " << r << "," << c << ": U+" << std::hex << static_cast<uint32_t>(got.ch);
      }
    }
  }
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(picture.cursorRow - view.top(), shown.cursorRow);
  EXPECT_EQ(picture.cursorCol - view.left(), shown.cursorCol);
}

std::string RowText(const PictureFrame& f, int row) {
  std::string t;
  for (int c = 0; c < f.columns; ++c) t += static_cast<char>(f.At(row, c).ch < 0x80 ? f.At(row, c).ch : '?');
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

struct SizeRow {
  const char* name;
  int rows, columns;
  const char* stream;  // "seq" or "box"
  bool utf8;
  int top, left;       // where the window stands
};

TEST(TerminalView, EveryTerminalSizeShowsTheWindowAroundTheCursor) {
  const std::vector<SizeRow> rows = {
      {"80x25 exactly", 25, 80, "seq", true, 0, 0},
      {"80x24: 23 rows and the hint, the prompt row shown", 24, 80, "seq", true, 2, 0},
      {"60x20: the bottom rows, left columns", 20, 60, "seq", true, 6, 0},
      {"132x43: all, the rest blank", 43, 132, "seq", true, 0, 0},
      {"200x60: all, the rest blank", 60, 200, "seq", true, 0, 0},
      {"box at 80x25", 25, 80, "box", true, 0, 0},
      {"box at 60x20: the top stays, the cursor is inside", 20, 60, "box", true, 0, 0},
      {"box at 80x24 in ASCII", 24, 80, "box", false, 0, 0},
      {"box at 132x43 in ASCII", 43, 132, "box", false, 0, 0},
      {"box at 20x5: the window moves right to the cursor", 5, 20, "box", true, 7, 7},
  };
  for (const SizeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const PictureFrame picture = FrameOf(std::string(row.stream) == "seq" ? SeqStream() : BoxStream());
    TerminalView view(row.utf8, row.rows, row.columns);
    Oracle oracle(row.rows, row.columns);
    if (!row.utf8) oracle.Plain();
    std::string out;
    view.Render(picture, out);
    oracle.Feed(out);
    EXPECT_EQ(row.top, view.top());
    EXPECT_EQ(row.left, view.left());
    ExpectShows(oracle, view, picture, row.utf8);
  }
}

TEST(TerminalView, SeqAt80x24KeepsTheLastNumberAndThePrompt) {
  const PictureFrame picture = FrameOf(SeqStream());
  TerminalView view(true, 24, 80);
  Oracle oracle(24, 80);
  std::string out;
  view.Render(picture, out);
  oracle.Feed(out);
  const PictureFrame shown = oracle.Frame();
  EXPECT_EQ("40", RowText(shown, 21));
  EXPECT_EQ("$", RowText(shown, 22));
  EXPECT_EQ(" rows 3-25 of the 80x25 session shown; a larger terminal shows all", RowText(shown, 23));
}

TEST(TerminalView, ResizesRedrawEverythingWithNoStaleCell) {
  // Each step: the terminal's new size, then what the session does.
  struct Step {
    int rows, columns;
    std::string stream;
  };
  const std::vector<Step> steps = {
      {25, 80, SeqStream()},
      {20, 60, "\x1b[2J\x1b[H" + BoxStream()},
      {60, 200, "\x1b[5;5Hmore text"},
      {24, 80, "\x1b[25;1Hbottom row\x1b[3;3H"},
      {43, 132, "\x1b[2J\x1b[1;1Hcleared"},
      {20, 60, "\x1b[20;70Hright"},
  };
  Picture session;
  TerminalView view(true, 25, 80);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    session.Feed(AsUtf8(s.stream));
    PictureFrame picture;
    session.Frame(picture);
    view.Resize(s.rows, s.columns);
    // A fresh oracle full of stale text: after a resize nothing of the old picture may
    // be relied on.
    Oracle oracle(s.rows, s.columns);
    std::string out;
    view.Render(picture, out);
    oracle.Feed(out);
    ExpectShows(oracle, view, picture, true);
  }
}

TEST(TerminalView, UpdatesWriteOnlyWhatChanged) {
  struct Row {
    const char* name;
    std::string change;
    size_t most;  // bytes at most
  };
  const std::vector<Row> rows = {
      {"nothing", "", 0},
      {"one character after the prompt", "x", 2},
      {"a word elsewhere", "\x1b[5;10Hhello\x1b[25;4H", 20},
      {"a coloured cell", "\x1b[1;1H\x1b[31mZ\x1b[0m\x1b[25;3H", 24},
      {"the screen cleared", "\x1b[2J\x1b[H", 25 * 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Picture session;
    session.Feed(AsUtf8(SeqStream()));
    TerminalView view(true, 25, 80);
    Oracle oracle(25, 80);
    PictureFrame picture;
    session.Frame(picture);
    std::string out;
    view.Render(picture, out);
    oracle.Feed(out);
    session.Feed(AsUtf8(row.change));
    session.Frame(picture);
    out.clear();
    view.Render(picture, out);
    EXPECT_LE(out.size(), row.most) << ShowBytes(out);
    oracle.Feed(out);
    ExpectShows(oracle, view, picture, true);
  }
}

TEST(TerminalView, TheNoticeGoesUnderThePictureOrOverItsLastRowUntilCleared) {
  struct Row {
    const char* name;
    int rows, columns;
    int noticeRow;
  };
  const std::vector<Row> rows = {
      {"room under the picture", 30, 100, 25},
      {"exact fit: over the bottom row", 25, 80, 24},
      {"small: on the hint row", 20, 60, 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PictureFrame picture = FrameOf(BoxStream());
    TerminalView view(true, row.rows, row.columns);
    view.SetNotice("Key help: Ctrl-] and wait");
    Oracle oracle(row.rows, row.columns);
    std::string out;
    view.Render(picture, out);
    oracle.Feed(out);
    EXPECT_EQ(0u, RowText(oracle.Frame(), row.noticeRow).find(" Key help: Ctrl-] and wait"))
        << RowText(oracle.Frame(), row.noticeRow);
    view.SetNotice("");
    out.clear();
    view.Render(picture, out);
    oracle.Feed(out);
    ExpectShows(oracle, view, picture, true);
  }
}

TEST(Picture, BellsAreCountedOnce) {
  Picture session;
  session.Feed("a\a\x1b[2Jb\a");
  EXPECT_EQ(2, session.TakeBells());
  EXPECT_EQ(0, session.TakeBells());
}

// The repeat sequence hangs this libvterm when nothing was printed before it, and a
// status-string request crashes it; the picture drops those and keeps every other
// sequence, also one cut across reads.
TEST(Picture, RepeatSequencesAndControlStringsAreDroppedOthersPassWhereverReadsCutThem) {
  struct Case {
    std::vector<std::string> reads;
    std::string row0;  // the first row's text, trailing blanks cut
    uint32_t fg;       // the colour of column 0
  };
  const Case cases[] = {
      {{"\x1b[b"}, "", kDefaultColour},
      {{"\x1b[0;44;1;b", "ok"}, "ok", kDefaultColour},
      {{"\xc2\x9b"
        "3b",
        "x"},
       "x",
       kDefaultColour},
      {{"\x1b[3", "1mX"}, "X", 1},
      {{"\x1b", "[31mY\x1b[2", "b"}, "Y", 1},
      {{"\xc2\xb0" "C"}, "\xc2\xb0" "C", kDefaultColour},  // a UTF-8 character starting with C2
      {{"a\x1b[", "5C", "z"}, "a     z", kDefaultColour},
      // Control strings are dropped up to their end (ST, C1 ST or BEL), cut or not.
      {{"\x1bP$q", "m\x1b\\ok"}, "ok", kDefaultColour},
      {{"\x1b]0;title\a", "t"}, "t", kDefaultColour},
      {{"\xc2\x90" "$qm\xc2\x9c" "d"}, "d", kDefaultColour},
      {{"\x1b_x\x1b", "\\\x1b[32mg"}, "g", 2},
      // Control characters and stray bytes inside a sequence do not hide it.
      {{"\x1b\x01\xff" "P$qm\x1b\\s"}, "s", kDefaultColour},
      {{"\x1b[3\x07", "3mh"}, "h", 3},
      {{"\x1b[31\x18x"}, "x", kDefaultColour},
      // Sub-parameters and long parameter lists are dropped whole; short lists pass.
      {{"\x1b[" + std::string(60, ':') + "31mk"}, "k", kDefaultColour},
      {{"\x1b[" + std::string(20, ';') + "31mq"}, "q", kDefaultColour},
      {{"\x1b[0;1;31mr"}, "r", 1},
      {{"\x1b*[3b", "w"}, "w", kDefaultColour},  // the emulator reads ESC * [ as CSI
      {{"\x1b[\x1b[8b", "\x01" "bv"}, "bv", kDefaultColour},  // an abandoned sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reads));
    Picture session;
    for (const std::string& r : c.reads) session.Feed(r);
    PictureFrame f;
    session.Frame(f);
    std::u32string row;
    for (int col = 0; col < f.columns; ++col) row += f.At(0, col).ch;
    row.erase(row.find_last_not_of(U' ') + 1);
    std::u32string want;
    for (size_t i = 0; i < c.row0.size();) {  // the expected text as code points
      const auto b = static_cast<uint8_t>(c.row0[i]);
      if (b < 0x80) {
        want += static_cast<char32_t>(b);
        ++i;
      } else {
        want += static_cast<char32_t>(((b & 0x1Fu) << 6) | (static_cast<uint8_t>(c.row0[i + 1]) & 0x3Fu));
        i += 2;
      }
    }
    EXPECT_TRUE(row == want);
    EXPECT_EQ(f.At(0, 0).fg, c.fg);
  }
}

TEST(TerminalView, TheCursorIsHiddenWhenTheProgramHidesIt) {
  Picture session;
  session.Feed("text\x1b[?25l");
  PictureFrame picture;
  session.Frame(picture);
  TerminalView view(true, 25, 80);
  std::string out;
  view.Render(picture, out);
  EXPECT_NE(std::string::npos, out.find("\x1b[?25l")) << ShowBytes(out);
  session.Feed("\x1b[?25h");
  session.Frame(picture);
  out.clear();
  view.Render(picture, out);
  EXPECT_NE(std::string::npos, out.find("\x1b[?25h")) << ShowBytes(out);
}

TEST(Glyphs, Cp437ForEveryTerminal) {
  struct Row {
    uint8_t cp437;
    const char* utf8;
    char ascii;
  };
  const std::vector<Row> rows = {
      {'A', "A", 'A'},          {0xC4, "\u2500", '-'}, {0xCD, "\u2550", '-'}, {0xB3, "\u2502", '|'},
      {0xBA, "\u2551", '|'},    {0xDA, "\u250C", '+'}, {0xBC, "\u255D", '+'}, {0xC5, "\u253C", '+'},
      {0xCE, "\u256C", '+'},    {0xDB, "\u2588", '#'}, {0xB0, "\u2591", '#'}, {0xB2, "\u2593", '#'},
      {0xDC, "\u2584", '#'},    {0xFE, "\u25A0", '#'}, {0x82, "\u00E9", '?'}, {0x01, "\u263A", '?'},
      {0xE1, "\u00DF", '?'},    {0x7F, "\u2302", '?'}, {0xFF, "\u00A0", ' '},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.cp437));
    const char32_t ch = Cp437ToUnicode(row.cp437);
    std::string utf8, ascii;
    AppendGlyph(ch, true, utf8);
    AppendGlyph(ch, false, ascii);
    EXPECT_EQ(ShowBytes(row.utf8), ShowBytes(utf8));
    EXPECT_EQ(std::string(1, row.ascii), ascii);
  }
  // Nothing above 0x7E for a plain terminal, whatever the character.
  for (int b = 0; b < 256; ++b) {
    std::string ascii;
    AppendGlyph(Cp437ToUnicode(static_cast<uint8_t>(b)), false, ascii);
    ASSERT_EQ(1u, ascii.size());
    EXPECT_GE(static_cast<uint8_t>(ascii[0]), 0x20);
    EXPECT_LT(static_cast<uint8_t>(ascii[0]), 0x7F);
  }
}

}  // namespace
}  // namespace telmox
