// SPDX-License-Identifier: MIT
#include "netrelay/view.h"

#include <algorithm>

#include "netrelay/glyphs.h"

namespace telmox {
namespace {

// A cursor move shorter than this is done by writing the cells in between again.
constexpr int kRewriteGap = 4;

ScreenCell HintLook() {
  ScreenCell look;
  look.attrs = kAttrReverse;
  return look;
}

void AppendColour(uint32_t colour, bool foreground, std::string& out) {
  if (colour == kDefaultColour) return;
  if (colour & kRgbColour) {
    out += foreground ? ";38;2;" : ";48;2;";
    out += std::to_string((colour >> 16) & 0xFF) + ";" + std::to_string((colour >> 8) & 0xFF) + ";" +
           std::to_string(colour & 0xFF);
  } else if (colour < 8) {
    out += ";" + std::to_string((foreground ? 30 : 40) + colour);
  } else if (colour < 16) {
    out += ";" + std::to_string((foreground ? 90 : 100) + colour - 8);
  } else {
    out += (foreground ? ";38;5;" : ";48;5;") + std::to_string(colour);
  }
}

}  // namespace

std::string ViewHint(int top, int left, int windowRows, int windowColumns) {
  std::string hint = "rows " + std::to_string(top + 1) + "-" + std::to_string(top + windowRows);
  if (windowColumns < kPictureColumns)
    hint += ", columns " + std::to_string(left + 1) + "-" + std::to_string(left + windowColumns);
  hint += " of the 80x25 session shown; a larger terminal shows all";
  return hint;
}

TerminalView::TerminalView(bool utf8, int rows, int columns) : utf8_(utf8) { Resize(rows, columns); }

void TerminalView::Resize(int rows, int columns) {
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  known_ = false;
}

void TerminalView::SetNotice(std::string text) { notice_ = std::move(text); }

// Which part of the picture fits, and where the window stands: it moves only as far as
// it must to keep the cursor inside.
void TerminalView::Layout(const PictureFrame& frame) {
  const bool fits = rows_ >= frame.rows && columns_ >= frame.columns;
  hintRow_ = !fits && rows_ >= 2;
  windowRows_ = std::min(frame.rows, hintRow_ ? rows_ - 1 : rows_);
  windowColumns_ = std::min(frame.columns, columns_);
  top_ = std::clamp(top_, frame.cursorRow - windowRows_ + 1, frame.cursorRow);
  top_ = std::clamp(top_, 0, frame.rows - windowRows_);
  left_ = std::clamp(left_, frame.cursorCol - windowColumns_ + 1, frame.cursorCol);
  left_ = std::clamp(left_, 0, frame.columns - windowColumns_);
}

void TerminalView::PutText(int row, const std::string& text) {
  ScreenCell cell = HintLook();
  for (int c = 0; c < columns_; ++c) {
    cell.ch = static_cast<size_t>(c) < text.size() ? static_cast<unsigned char>(text[static_cast<size_t>(c)]) : U' ';
    want_[static_cast<size_t>(row * columns_ + c)] = cell;
  }
}

void TerminalView::Compose(const PictureFrame& frame) {
  want_.assign(static_cast<size_t>(rows_ * columns_), ScreenCell{});
  for (int r = 0; r < windowRows_; ++r)
    for (int c = 0; c < windowColumns_; ++c)
      want_[static_cast<size_t>(r * columns_ + c)] = frame.At(top_ + r, left_ + c);
  if (hintRow_) {
    std::string hint = " " + ViewHint(top_, left_, windowRows_, windowColumns_);
    if (!notice_.empty()) hint = " " + notice_ + " |" + hint;
    PutText(windowRows_, hint);
  } else if (!notice_.empty()) {
    // Under the picture when there is room, else over its bottom row for a while.
    PutText(std::min(windowRows_, rows_ - 1), " " + notice_);
  }
}

void TerminalView::MoveTo(int row, int col, std::string& out) {
  if (row == curRow_ && col == curCol_) return;
  if (row == curRow_ && col > curCol_ && curCol_ >= 0 && col - curCol_ <= kRewriteGap) {
    // The cells in between are already right; writing them again is shorter than a move
    // when they have the pen's look.
    bool samePen = penKnown_;
    for (int c = curCol_; c < col && samePen; ++c)
      samePen = shown_[static_cast<size_t>(row * columns_ + c)].SameLook(pen_);
    if (samePen) {
      for (int c = curCol_; c < col; ++c) Glyph(shown_[static_cast<size_t>(row * columns_ + c)], out);
      curCol_ = col;
      return;
    }
  }
  out += "\x1b[" + std::to_string(row + 1);
  if (col > 0) out += ";" + std::to_string(col + 1);
  out += "H";
  curRow_ = row;
  curCol_ = col;
}

void TerminalView::Pen(const ScreenCell& look, std::string& out) {
  if (penKnown_ && pen_.SameLook(look)) return;
  out += "\x1b[0";
  if (look.attrs & kAttrBold) out += ";1";
  if (look.attrs & kAttrItalic) out += ";3";
  if (look.attrs & kAttrUnderline) out += ";4";
  if (look.attrs & kAttrBlink) out += ";5";
  if (look.attrs & kAttrReverse) out += ";7";
  AppendColour(look.fg, true, out);
  AppendColour(look.bg, false, out);
  out += "m";
  pen_ = look;
  pen_.ch = U' ';
  penKnown_ = true;
}

void TerminalView::Glyph(const ScreenCell& cell, std::string& out) { AppendGlyph(cell.ch, utf8_, out); }

void TerminalView::DrawRow(int row, std::string& out) {
  const auto at = [&](int c) { return static_cast<size_t>(row * columns_ + c); };
  // From tail on the row should be blank: one erase does it if anything is there.
  int tail = columns_;
  while (tail > 0 && want_[at(tail - 1)].Blank()) --tail;
  bool erase = false;
  for (int c = tail; c < columns_ && !erase; ++c) erase = !shown_[at(c)].Blank();
  for (int c = 0; c < tail; ++c) {
    if (want_[at(c)] == shown_[at(c)]) continue;
    MoveTo(row, c, out);
    Pen(want_[at(c)], out);
    Glyph(want_[at(c)], out);
    shown_[at(c)] = want_[at(c)];
    // After the last column the terminal waits to wrap: where the cursor is depends on it.
    curCol_ = c + 1 < columns_ ? c + 1 : -1;
    if (curCol_ < 0) curRow_ = -1;
  }
  if (erase) {
    MoveTo(row, tail, out);
    Pen(ScreenCell{}, out);
    out += "\x1b[K";
    for (int c = tail; c < columns_; ++c) shown_[at(c)] = ScreenCell{};
  }
}

void TerminalView::Render(const PictureFrame& frame, std::string& out) {
  Layout(frame);
  Compose(frame);
  if (!known_) {
    // Autowrap stays as it is: after a cell in the last column the cursor is moved before
    // anything else is written, so the terminal never wraps or scrolls.
    out += "\x1b[0m\x1b[H\x1b[2J";
    shown_.assign(want_.size(), ScreenCell{});
    pen_ = ScreenCell{};
    penKnown_ = true;
    curRow_ = curCol_ = 0;
    known_ = true;
  }
  for (int r = 0; r < rows_; ++r) DrawRow(r, out);
  const int row = frame.cursorRow - top_;
  const int col = frame.cursorCol - left_;
  const bool inside = row >= 0 && row < windowRows_ && col >= 0 && col < windowColumns_;
  const int visible = frame.cursorVisible && inside ? 1 : 0;
  if (visible != cursorShown_) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursorShown_ = visible;
  }
  if (inside) MoveTo(row, col, out);
}

void TerminalView::Leave(std::string& out) {
  out += "\x1b[0m\x1b[?25h\x1b[" + std::to_string(rows_) + "H";
  pen_ = ScreenCell{};
  cursorShown_ = 1;
  curRow_ = rows_ - 1;
  curCol_ = 0;
}

}  // namespace telmox
