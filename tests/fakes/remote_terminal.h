// SPDX-License-Identifier: MIT
// RemoteTerminal: the caller's terminal in tests. An independent libvterm screen (80 x 25
// by default) is fed what the engine sends on the link, read as code page 437, and shows
// each cell's character, colours and the cursor, plus the rows as text. It only looks;
// it sends nothing back.
#pragma once
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"
#include "platform/console.h"

namespace telmox::testing {

class RemoteTerminal {
 public:
  explicit RemoteTerminal(int rows = 25, int columns = 80)
      : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~RemoteTerminal() { vterm_free(vt_); }
  RemoteTerminal(const RemoteTerminal&) = delete;
  RemoteTerminal& operator=(const RemoteTerminal&) = delete;

  // Bytes from the link: 0x80-0xFF are CP437 characters, the rest ASCII and controls.
  void Feed(const uint8_t* bytes, size_t n) {
    std::string utf8;
    utf8.reserve(n + n / 4);
    for (size_t i = 0; i < n; ++i) {
      if (bytes[i] < 0x80) {
        utf8 += static_cast<char>(bytes[i]);
      } else {
        char buf[4];
        utf8.append(buf, Cp437ToUtf8(bytes[i], buf));
      }
    }
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  void Feed(std::string_view bytes) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // Bytes for a terminal that speaks UTF-8 (a local one, not the link).
  void FeedUtf8(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // The character shown in a cell; an empty cell shows a blank.
  char32_t Char(int row, int col) const {
    const VTermScreenCell cell = Cell(row, col);
    return cell.chars[0] == 0 ? U' ' : cell.chars[0];
  }
  // The same as a CP437 byte ('?' when CP437 has no such character).
  uint8_t Cp437(int row, int col) const { return UnicodeToCp437(Char(row, col), '?'); }

  // The colours as PC colour numbers (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright);
  // the default foreground is 7, the default background 0. Bold brightens the foreground.
  uint8_t Foreground(int row, int col) const {
    const VTermScreenCell cell = Cell(row, col);
    const uint8_t fg = Pc(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), 7);
    return static_cast<uint8_t>(fg | (cell.attrs.bold ? 8 : 0));
  }
  uint8_t Background(int row, int col) const {
    const VTermScreenCell cell = Cell(row, col);
    return Pc(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), 0);
  }
  bool Blink(int row, int col) const { return Cell(row, col).attrs.blink != 0; }

  // The PC attribute the cell is shown with: foreground, background in bits 4-6 (the
  // PC has eight background colours), blink in bit 7.
  uint8_t Attr(int row, int col) const {
    return static_cast<uint8_t>((Foreground(row, col) & 0x0F) | ((Background(row, col) & 7) << 4) |
                                (Blink(row, col) ? 0x80 : 0));
  }

  int CursorRow() const { return CursorPos().row; }
  int CursorCol() const { return CursorPos().col; }

  // One row as UTF-8 text without its trailing blanks.
  std::string Row(int row) const {
    std::string text;
    for (int c = 0; c < columns_; ++c) {
      char buf[4];
      text.append(buf, EncodeUtf8(Char(row, c), buf));
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Every row, each followed by a new line.
  std::string Text() const {
    std::string all;
    for (int r = 0; r < rows_; ++r) all += Row(r) + "\n";
    return all;
  }
  bool Shows(std::string_view text) const { return Text().find(text) != std::string::npos; }
  // The first row whose text contains text, or -1.
  int FindRow(std::string_view text) const {
    for (int r = 0; r < rows_; ++r)
      if (Row(r).find(text) != std::string::npos) return r;
    return -1;
  }

 private:
  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  VTermPos CursorPos() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  // ANSI colour index 0-15 (bit 0 red, bit 2 blue) to the PC colour; other indexes and
  // RGB values to the nearest of the sixteen.
  uint8_t Pc(VTermColor c, bool isDefault, uint8_t dflt) const {
    static constexpr uint8_t kAnsiToPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    if (isDefault) return dflt;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) return kAnsiToPc[c.indexed.idx];
    vterm_screen_convert_color_to_rgb(screen_, &c);
    return NearestPcColour(c.rgb.red, c.rgb.green, c.rgb.blue);
  }

  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace telmox::testing
