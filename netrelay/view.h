// SPDX-License-Identifier: MIT
// TerminalView: the session's picture drawn on the user's terminal, whatever its size.
// At 80 x 25 or larger the whole picture shows at the top left and the rest of the
// terminal stays blank; on a smaller terminal a window of the picture follows the cursor
// and the row under it says what is hidden. The view remembers what the terminal shows
// and writes only the cells that change; after a resize it clears and draws everything,
// since the terminal's own idea of its contents is then unknown. Pure: a frame in, bytes
// out.
#pragma once
#include <string>
#include <vector>

#include "netrelay/picture.h"

namespace telmox {

class TerminalView {
 public:
  // utf8: the terminal shows UTF-8 (else ASCII stand-ins); rows x columns its size.
  TerminalView(bool utf8, int rows, int columns);

  // The terminal has a new size: the next Render redraws all of it.
  void Resize(int rows, int columns);
  // A line shown on the hint row (or over the bottom row when the picture fills the
  // terminal) until it is set to "".
  void SetNotice(std::string text);
  // Appends the bytes that make the terminal show frame.
  void Render(const PictureFrame& frame, std::string& out);
  // Appends the bytes that leave the terminal in its plain state with the cursor on its
  // bottom row, for text written after the session.
  void Leave(std::string& out);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // The picture's rows and columns shown, and the first of each.
  int windowRows() const { return windowRows_; }
  int windowColumns() const { return windowColumns_; }
  int top() const { return top_; }
  int left() const { return left_; }
  // What the terminal shows now, row after row (rows() x columns()).
  const std::vector<ScreenCell>& shown() const { return shown_; }

 private:
  void Layout(const PictureFrame& frame);
  void Compose(const PictureFrame& frame);
  void PutText(int row, const std::string& text);
  void DrawRow(int row, std::string& out);
  void MoveTo(int row, int col, std::string& out);
  void Pen(const ScreenCell& look, std::string& out);
  void Glyph(const ScreenCell& cell, std::string& out);

  bool utf8_;
  int rows_, columns_;
  int windowRows_ = 0, windowColumns_ = 0;
  bool hintRow_ = false;
  int top_ = 0, left_ = 0;
  std::string notice_;
  std::vector<ScreenCell> want_;   // what the terminal should show
  std::vector<ScreenCell> shown_;  // what it shows (valid while known_)
  bool known_ = false;
  // The terminal's cursor and pen as the bytes written so far left them.
  int curRow_ = -1, curCol_ = -1;  // -1: unknown
  ScreenCell pen_;
  bool penKnown_ = false;
  int cursorShown_ = -1;  // -1 unknown, 0 hidden, 1 shown
};

// The text of the hint row: the part of the picture shown and how to see all of it.
std::string ViewHint(int top, int left, int windowRows, int windowColumns);

}  // namespace telmox
