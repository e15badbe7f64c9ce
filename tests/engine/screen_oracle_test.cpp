// SPDX-License-Identifier: MIT
// Oracle test of the capture and encoder: a second, independent terminal emulator plays
// the remote terminal (reading the link's bytes as code page 437) and must show what the
// source screen shows after every round, whatever encoding the capture chose.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common/cp437.h"
#include "engine/screen.h"
#include "tests/engine/screen_fakes.h"
#include "tests/engine/screen_testing.h"

namespace telmox {
namespace {

using testing::CellImage;
using testing::FakeSources;
using testing::RecordingOutput;
using testing::Show;

// The remote terminal: libvterm fed the link's bytes, decoded as CP437 (or, for a
// description that says UTF-8, as they are).
class RemoteTerminal {
 public:
  explicit RemoteTerminal(bool utf8Link = false) : vt_(vterm_new(25, 80)), utf8Link_(utf8Link) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~RemoteTerminal() { vterm_free(vt_); }

  void Feed(const std::string& bytes) {
    if (utf8Link_) {
      vterm_input_write(vt_, bytes.data(), bytes.size());
      return;
    }
    std::string utf8;
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x7F) {
        utf8 += static_cast<char>(b);
      } else {
        char buf[4];
        utf8.append(buf, Cp437ToUtf8(b, buf));
      }
    }
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }

  char32_t Char(int row, int col) const {
    VTermScreenCell cell = Cell(row, col);
    return cell.chars[0] == 0 ? U' ' : cell.chars[0];
  }

  // The PC attribute the cell is shown with.
  uint8_t Attr(int row, int col) const {
    VTermScreenCell cell = Cell(row, col);
    uint8_t fg = Pc(cell.fg, 7, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    uint8_t bg = Pc(cell.bg, 0, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    return static_cast<uint8_t>(fg | (cell.attrs.bold ? 8 : 0) | (bg << 4) |
                                (cell.attrs.blink ? 0x80 : 0));
  }

  void Cursor(int* row, int* col) const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    *row = pos.row;
    *col = pos.col;
  }

 private:
  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  static uint8_t Pc(const VTermColor& c, uint8_t dflt, bool isDefault) {
    if (isDefault || !VTERM_COLOR_IS_INDEXED(&c)) return dflt;
    const uint8_t i = c.indexed.idx & 7;
    return static_cast<uint8_t>(((i & 1) << 2) | (i & 2) | ((i & 4) >> 2));
  }

  VTerm* vt_;
  VTermScreen* screen_;
  bool utf8Link_;
};

// What a faithful remote terminal shows for a source character.
char32_t Shown(const TerminalParams& p, uint8_t c, uint8_t attr) {
  // A UTF-8 terminal shows the glyphs of converted control characters.
  if (c < 0x20 && p.utf8 != 0 && p.highChars == 0) return Cp437ToUnicode(c);
  if ((p.highChars != 0 && c > 0x7E) || c < 0x20) return AnsiEncoder::ConvertChar(c, attr);
  return Cp437ToUnicode(c);
}

// Compares every cell but the bottom-right one, and the cursor.
void ExpectRemoteShows(const RemoteTerminal& remote, const TerminalParams& p, const CellImage& img,
                       int row, int col, const std::string& sent) {
  int mismatches = 0;
  for (int r = 0; r < img.rows && mismatches < 5; ++r) {
    for (int c = 0; c < img.columns && mismatches < 5; ++c) {
      if (r == img.rows - 1 && c == img.columns - 1) continue;
      const uint8_t attr = img.Attr(r, c);
      const char32_t want = Shown(p, img.Char(r, c), attr);
      const char32_t got = remote.Char(r, c);
      const uint8_t gotAttr = remote.Attr(r, c);
      // A blank shows only its background.
      const bool same = want == got && (want == U' ' ? ((gotAttr ^ attr) & 0x70) == 0
                                                     : gotAttr == attr);
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "cell " << r << "," << c << ": want U+" << std::hex
                      << static_cast<uint32_t>(want) << " attr " << int(attr) << ", shows U+"
                      << static_cast<uint32_t>(got) << " attr " << int(gotAttr) << "\nsent "
                      << Show(sent);
      }
    }
  }
  int cr, cc;
  remote.Cursor(&cr, &cc);
  EXPECT_EQ(cr, row);
  EXPECT_EQ(cc, col);
}

// Random and scripted screen changes.
class ScreenScript {
 public:
  explicit ScreenScript(uint32_t seed) : rng_(seed) {}

  uint8_t Attr() {
    static const uint8_t kAttrs[] = {0x07, 0x07, 0x07, 0x1F, 0x70, 0x4E, 0x8A, 0x00, 0x11, 0x3C, 0x0F};
    return kAttrs[Pick(std::size(kAttrs))];
  }
  // attr with one part changed: the foreground, the background, intensity or blink.
  uint8_t Tweak(uint8_t attr) {
    switch (Pick(4)) {
      case 0: return static_cast<uint8_t>((attr & 0xF8u) | Pick(8));
      case 1: return static_cast<uint8_t>((attr & 0x8Fu) | Pick(8) << 4);
      case 2: return static_cast<uint8_t>(attr ^ 0x08);
      default: return static_cast<uint8_t>(attr ^ 0x80);
    }
  }
  uint8_t Char() {
    switch (Pick(10)) {
      case 0: return static_cast<uint8_t>(0x80 + Pick(128));
      case 1: return static_cast<uint8_t>(Pick(0x20));  // NUL and controls
      case 2: case 3: return ' ';
      default: return static_cast<uint8_t>(0x21 + Pick(0x5E));
    }
  }
  // A text line: words, then blanks of one attribute to the end.
  void TextLine(CellImage& img, int row) {
    const uint8_t attr = Attr();
    int col = 0;
    const int end = static_cast<int>(Pick(img.columns + 1));
    while (col < end) {
      int word = 1 + static_cast<int>(Pick(9));
      for (int i = 0; i < word && col < end; ++i) img.Put(row, col++, Char(), Pick(4) ? attr : Attr());
      if (col < end) img.Put(row, col++, ' ', attr);
    }
    while (col < img.columns) img.Put(row, col++, Pick(8) ? ' ' : 0, attr);
  }
  // One change of the screen and of the cursor (row, col).
  void Step(CellImage& img, uint16_t& row, uint16_t& col) {
    const uint16_t rows = img.rows, cols = img.columns;
    switch (Pick(6)) {
      case 0:  // anywhere
        row = static_cast<uint16_t>(Pick(rows));
        col = static_cast<uint16_t>(Pick(cols));
        break;
      case 1:  // a little way from where it was
        row = static_cast<uint16_t>(std::clamp<int>(row + static_cast<int>(Pick(5)) - 2, 0, rows - 1));
        col = static_cast<uint16_t>(std::clamp<int>(col + static_cast<int>(Pick(13)) - 6, 0, cols - 1));
        break;
      default:  // where the last change left it
        break;
    }
    switch (Pick(15)) {
      case 0:  // a new screen
        for (int r = 0; r < img.rows; ++r) TextLine(img, r);
        break;
      case 1: {  // scroll up by k with new lines at the bottom
        const int k = 1 + static_cast<int>(Pick(Pick(3) ? 2 : img.rows / 2 + 1));
        const size_t rowBytes = 2u * img.columns;
        const auto scrolled = static_cast<size_t>(k) * rowBytes;
        img.cells.erase(img.cells.begin(), img.cells.begin() + static_cast<std::ptrdiff_t>(scrolled));
        img.cells.resize(img.cells.size() + scrolled);
        for (int r = img.rows - k; r < img.rows; ++r) TextLine(img, r);
        if (Pick(2)) Edits(img, 3);
        break;
      }
      case 2: {  // blank a region
        const uint8_t attr = Attr();
        const int r0 = static_cast<int>(Pick(img.rows)), c0 = static_cast<int>(Pick(img.columns));
        const int r1 = r0 + static_cast<int>(Pick(4)), c1 = c0 + static_cast<int>(Pick(img.columns));
        for (int r = r0; r <= r1 && r < img.rows; ++r)
          for (int c = c0; c <= c1 && c < img.columns; ++c) img.Put(r, c, Pick(5) ? ' ' : 0, attr);
        break;
      }
      case 3: {  // recolour a region
        const uint8_t attr = Attr();
        const int r0 = static_cast<int>(Pick(img.rows)), c0 = static_cast<int>(Pick(img.columns));
        for (int r = r0; r < r0 + 5 && r < img.rows; ++r)
          for (int c = c0; c < c0 + 20 && c < img.columns; ++c) img.Put(r, c, img.Char(r, c), attr);
        break;
      }
      case 4:  // a few lines rewritten
        for (int i = 0, n = 1 + static_cast<int>(Pick(4)); i < n; ++i)
          TextLine(img, static_cast<int>(Pick(img.rows)));
        break;
      case 5:  // nothing
        break;
      case 6: {  // characters inserted or deleted in a line, the rest shifted
        const int r = static_cast<int>(Pick(img.rows)), c = static_cast<int>(Pick(img.columns));
        const int k = 1 + static_cast<int>(Pick(3));
        auto* line = &img.cells[2u * img.columns * static_cast<size_t>(r)];
        const size_t from = 2u * static_cast<size_t>(c), end = 2u * img.columns,
                     kb = 2u * static_cast<size_t>(k);
        if (from + kb >= end) break;
        if (Pick(2)) {
          std::memmove(line + from + kb, line + from, end - from - kb);
          for (int i = 0; i < k; ++i) img.Put(r, c + i, Char(), Attr());
        } else {
          std::memmove(line + from, line + from + kb, end - from - kb);
          for (int i = img.columns - k; i < img.columns; ++i) img.Put(r, i, ' ', Pick(2) ? Attr() : img.Attr(r, i - 1));
        }
        break;
      }
      case 7: case 8: {  // typing at the cursor: the cursor moves on
        const uint8_t attr = Pick(3) ? img.Attr(row, col > 0 ? col - 1 : col) : Attr();
        for (int i = 0, n = 1 + static_cast<int>(Pick(3)); i < n && col + 1 < cols; ++i) {
          img.Put(row, col++, Char(), attr);
        }
        break;
      }
      case 9:  // a backspace: the cell before the cursor is blanked
        if (col > 0) {
          --col;
          img.Put(row, col, ' ', img.Attr(row, col));
        }
        break;
      case 10: {  // colours changed in one part only
        const int r0 = static_cast<int>(Pick(rows)), c0 = static_cast<int>(Pick(cols));
        for (int r = r0; r < r0 + 3 && r < rows; ++r)
          for (int c = c0; c < c0 + 30 && c < cols; ++c) img.Put(r, c, img.Char(r, c), Tweak(img.Attr(r, c)));
        break;
      }
      case 11: {  // a scroll of any height, as a long listing makes
        const int k = 1 + static_cast<int>(Pick(rows - 1));
        const size_t rowBytes = 2u * cols;
        const auto scrolled = static_cast<size_t>(k) * rowBytes;
        img.cells.erase(img.cells.begin(), img.cells.begin() + static_cast<std::ptrdiff_t>(scrolled));
        img.cells.resize(img.cells.size() + scrolled);
        for (int r = rows - k; r < rows; ++r) TextLine(img, r);
        if (Pick(3) == 0) img.Put(rows - 1, cols - 1, Char(), Attr());  // the corner too
        row = static_cast<uint16_t>(rows - 1);
        break;
      }
      case 12: {  // cleared, a line or two of text left
        img.Fill(Pick(2) ? ' ' : 0, Pick(2) ? 0x07 : Attr());
        for (int i = 0, n = static_cast<int>(Pick(3)); i < n; ++i) TextLine(img, static_cast<int>(Pick(rows)));
        row = 0;
        col = 0;
        break;
      }
      default:
        Edits(img, 1 + static_cast<int>(Pick(20)));
    }
  }
  void Edits(CellImage& img, int n) {
    for (int i = 0; i < n; ++i)
      img.Put(static_cast<int>(Pick(img.rows)), static_cast<int>(Pick(img.columns)), Char(), Attr());
  }
  uint32_t Pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

struct OracleCase {
  const char* name;
  void (*configure)(TerminalParams&);
  size_t chunkLimit;
};

// The description a classic 190-byte file gives: absolute moves, whole colour sequences,
// the new lines of a scroll cleared.
void Classic(TerminalParams& p) {
  const auto image = TerminalParamsImage(p);
  p = LoadTerminalParams(image.data(), kTerminalParamsSize);
}

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class ScreenOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(ScreenOracleTest, RemoteShowsTheSourceAfterEveryRound) {
  TerminalParams params = DefaultTerminalParams();
  if (GetParam().configure) GetParam().configure(params);
  RecordingOutput out;
  FakeSources sources;
  ScreenFlags flags;
  ScreenCapture capture(params, out, sources, nullptr, flags, GetParam().chunkLimit);
  RemoteTerminal remote(params.utf8 != 0);
  ScreenScript script(0x5eed + static_cast<uint32_t>(std::hash<std::string>{}(GetParam().name)));
  ASSERT_TRUE(capture.Start());
  for (int r = 0; r < 25; ++r) script.TextLine(sources.logical, r);
  for (int r = 0; r < 24; ++r) script.TextLine(sources.popup, r);
  for (int step = 0; step < 600 && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const bool popup = flags.screenMode.load() == ScreenPopup;
    CellImage& img = popup ? sources.popup : sources.logical;
    uint16_t& row = popup ? sources.popupRow : sources.logicalRow;
    uint16_t& col = popup ? sources.popupCol : sources.logicalCol;
    script.Step(img, row, col);
    if (script.Pick(40) == 0) flags.forceUpdate = true;
    capture.Round();
    const std::string sent = out.Take();
    remote.Feed(sent);
    ExpectRemoteShows(remote, params, img, row, col, sent);
    if (script.Pick(30) == 0) flags.screenMode = popup ? ScreenLogical : ScreenPopup;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Params, ScreenOracleTest,
    ::testing::Values(
        OracleCase{"defaults", nullptr, 8192},
        OracleCase{"small_chunks", nullptr, 61},
        OracleCase{"tabs_every_8", [](TerminalParams& p) { p.tabWidth = 16; }, 8192},
        OracleCase{"tabs_every_2", [](TerminalParams& p) { p.tabWidth = 4; }, 8192},
        OracleCase{"converted_high_chars", [](TerminalParams& p) { p.highChars = 1; }, 8192},
        OracleCase{"zero_padded", [](TerminalParams& p) { p.zeroPad = 1; }, 8192},
        OracleCase{"insert_delete", [](TerminalParams& p) { p = XtermTerminalParams(); }, 8192},
        OracleCase{"insert_delete_small_chunks", [](TerminalParams& p) { p = XtermTerminalParams(); }, 37},
        OracleCase{"classic", Classic, 8192},
        OracleCase{"classic_insert_delete", [](TerminalParams& p) { p = XtermTerminalParams(); Classic(p); }, 8192},
        OracleCase{"moves_without_counts", [](TerminalParams& p) { p.moveCounts = 0; }, 8192},
        OracleCase{"scroll_lines_cleared", [](TerminalParams& p) { p.scrollFills = 0; }, 8192},
        OracleCase{"scroll_by_index",
                   [](TerminalParams& p) {
                     p.scrollString.text = {0x1B, 'D'};
                     p.scrollString.length = 2;
                   },
                   8192},
        OracleCase{"whole_colour_sequences", [](TerminalParams& p) { p.colourChanges = 0; }, 8192},
        OracleCase{"utf8", [](TerminalParams& p) { p = Utf8TerminalParams(); }, 8192},
        OracleCase{"utf8_small_chunks", [](TerminalParams& p) { p = Utf8TerminalParams(); }, 37},
        OracleCase{"utf8_classic",
                   [](TerminalParams& p) {
                     p = Utf8TerminalParams();
                     Classic(p);
                     p.utf8 = 1;
                   },
                   8192}),
    [](const ::testing::TestParamInfo<OracleCase>& param) { return std::string(param.param.name); });

// A capture of the session's screen and the remote terminal reading what it sends.
class Pair {
 public:
  explicit Pair(const TerminalParams& params = DefaultTerminalParams())
      : params_(params), capture_(params_, out_, sources_, nullptr, flags_, 8192),
        remote_(params.utf8 != 0) {
    EXPECT_TRUE(capture_.Start());
    remote_.Feed(out_.Take());
  }
  CellImage& screen() { return sources_.logical; }
  // One round with the cursor at (row, col): what it sent, after checking the picture.
  std::string Round(uint16_t row, uint16_t col) {
    sources_.logicalRow = row;
    sources_.logicalCol = col;
    capture_.Round();
    const std::string sent = out_.Take();
    remote_.Feed(sent);
    ExpectRemoteShows(remote_, params_, sources_.logical, row, col, sent);
    return sent;
  }

 private:
  TerminalParams params_;
  RecordingOutput out_;
  FakeSources sources_;
  ScreenFlags flags_;
  ScreenCapture capture_;
  RemoteTerminal remote_;
};

// A shell's line: a green user name, the prompt and a typed command, the cursor after it.
void ShellLine(CellImage& img, int row, const std::string& typed) {
  img.Text(row, 0, "user@host", 0x02);
  img.Text(row, 9, ":~$ " + typed, 0x07);
}

// What a keystroke in a shell costs on the link: the picture stays exact, the bytes are
// the cheapest the description allows (a typed character: the character alone).
TEST(ScreenKeystrokes, EachKeyCostsTheCheapestBytes) {
  struct Key {
    const char* name;
    bool xterm;
    void (*change)(CellImage&);
    uint16_t row, col;  // the cursor afterwards
    std::string expected;
    std::string command = "ls -l";  // typed on the line before, the cursor after it
  };
  const Key keys[] = {
      {"a character at the end of the line", false, [](CellImage& i) { i.Put(10, 18, 'x'); }, 10, 19, "x"},
      {"two characters in one round", false,
       [](CellImage& i) { i.Text(10, 18, "xy"); }, 10, 20, "xy"},
      {"a backspace", false, [](CellImage& i) { i.Put(10, 17, ' '); }, 10, 17, "\b \b"},
      {"cursor left", false, nullptr, 10, 17, "\b"},
      {"cursor to the command's start", false, nullptr, 10, 13, "\x1b[5D"},
      {"Enter: the next prompt", false, [](CellImage& i) { ShellLine(i, 11, ""); }, 11, 13,
       "\r\n\x1b[32muser@host\x1b[37m:~$ "},
      {"a character put in the middle: the rest again", false,
       [](CellImage& i) { i.Text(10, 15, "x -l /tmp/src"); }, 10, 16,
       "\x1b[12Dx -l /tmp/src\x1b[12D", "ls -l /tmp/src"},
      {"a character put in the middle, xterm: inserted", true,
       [](CellImage& i) { i.Text(10, 15, "x -l /tmp/src"); }, 10, 16, "\x1b[12D\x1b[@x",
       "ls -l /tmp/src"},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    Pair pair(k.xterm ? XtermTerminalParams() : DefaultTerminalParams());
    for (int r = 0; r < 10; ++r) ShellLine(pair.screen(), r, "ls");
    ShellLine(pair.screen(), 10, k.command);
    pair.Round(10, static_cast<uint16_t>(13 + k.command.size()));
    if (k.change) k.change(pair.screen());
    EXPECT_EQ(Show(pair.Round(k.row, k.col)), Show(k.expected));
  }
}

// A listing that moves the screen by 15 lines is scrolled: only the new lines are sent,
// each after the line feed that brings it in.
TEST(ScreenScrolls, FifteenLinesAreScrolled) {
  Pair pair;
  auto line = [](int n) { return "-rw-r--r-- 1 user user " + std::to_string(1000 + n * 37) + " file" + std::to_string(n); };
  for (int r = 0; r < 25; ++r) pair.screen().Text(r, 0, line(r));
  pair.Round(24, 30);
  size_t text = 0;
  for (int r = 0; r < 25; ++r) pair.screen().Text(r, 0, line(r + 15) + std::string(20, ' '));
  for (int r = 10; r < 25; ++r) text += line(r + 15).size();
  const std::string sent = pair.Round(24, 30);
  EXPECT_EQ(sent.find(line(20)), std::string::npos) << "a kept line was sent again: " << Show(sent);
  EXPECT_LE(sent.size(), text + 15 * 3 + 12) << Show(sent);
}

// A character inserted on the bottom row pushes a cell the capture did not choose into
// the never-written corner; once a scroll has brought that cell into view it is sent.
TEST(ScreenScrolls, CornerAfterAnInsertOnTheBottomRow) {
  Pair pair(XtermTerminalParams());
  std::string text;
  for (int i = 0; i < 79; ++i) text += static_cast<char>('a' + i % 26);
  for (int r = 0; r < 25; ++r) pair.screen().Text(r, 0, "line " + std::to_string(r));
  pair.screen().Text(24, 0, text);
  pair.Round(0, 0);
  pair.screen().Text(24, 0, "X" + text.substr(0, 78) + " ");
  EXPECT_NE(pair.Round(0, 0).find("\x1b[@"), std::string::npos);
  for (int r = 0; r < 23; ++r) pair.screen().Text(r, 0, "line " + std::to_string(r + 1) + "  ");
  pair.screen().Text(23, 0, "X" + text.substr(0, 78) + " ");
  pair.screen().Text(24, 0, std::string(80, ' '));
  pair.Round(0, 0);
}

// A screen that becomes almost empty is cleared rather than erased line by line.
TEST(ScreenScrolls, AnEmptiedScreenIsCleared) {
  Pair pair;
  for (int r = 0; r < 25; ++r) ShellLine(pair.screen(), r, "make " + std::to_string(r));
  pair.Round(24, 20);
  pair.screen().Fill(' ', 0x07);
  ShellLine(pair.screen(), 0, "");
  const std::string sent = pair.Round(0, 13);
  EXPECT_NE(sent.find("\x1b[2J"), std::string::npos) << Show(sent);
  EXPECT_LE(sent.size(), 40u) << Show(sent);
}

}  // namespace
}  // namespace telmox
