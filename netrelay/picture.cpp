// SPDX-License-Identifier: MIT
#include "netrelay/picture.h"

#include <vterm.h>

#include <algorithm>

namespace telmox {
namespace {

uint32_t Colour(const VTermColor& c, bool isDefault) {
  if (isDefault) return kDefaultColour;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return kRgbColour | static_cast<uint32_t>(c.rgb.red) << 16 |
         static_cast<uint32_t>(c.rgb.green) << 8 | c.rgb.blue;
}

}  // namespace

struct Picture::Hooks {
  static int Bell(void* user) {
    ++static_cast<Picture*>(user)->bells_;
    return 1;
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Picture*>(user)->cursorVisible_ = value->boolean != 0;
    return 1;
  }
};

namespace {

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, Picture::Hooks::TermProp, Picture::Hooks::Bell, nullptr, nullptr, nullptr,
};

}  // namespace

Picture::Picture(int rows, int columns)
    : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

Picture::~Picture() { vterm_free(vt_); }

void Picture::Guarded(std::string_view utf8) {
  constexpr size_t kLongest = 256;  // a longer control sequence is dropped whatever it is
  constexpr size_t kLongestString = 4096;  // a control string's end is not waited for longer
  std::string out;
  out.reserve(utf8.size());
  const auto startsSequence = [](uint8_t b) { return b == 0x1B || b == 0xC2; };
  for (const char ch : utf8) {
    const auto b = static_cast<uint8_t>(ch);
    if (scan_ == Scan::Escape || scan_ == Scan::Csi) {
      // Inside a sequence the emulator carries out control characters and skips bytes
      // that are no part of one, and the sequence goes on; CAN and SUB cancel it. Here
      // both are left out, so what is passed on is the sequence the emulator sees.
      if (b == 0x18 || b == 0x1A) {
        held_.clear();
        scan_ = Scan::Ground;
        continue;
      }
      const bool c1Lead = scan_ == Scan::Escape && held_[0] == '\xc2';
      if ((b < 0x20 && b != 0x1B) || b == 0x7F || (b >= 0x80 && !c1Lead)) continue;
    }
    switch (scan_) {
      case Scan::Ground:
        if (startsSequence(b)) {
          held_.assign(1, ch);
          scan_ = Scan::Escape;
        } else {
          out += ch;
        }
        break;
      case Scan::Escape: {
        const bool esc = held_[0] == '\x1b';
        if (esc && b >= 0x20 && b <= 0x2F) {  // an intermediate: the sequence goes on
          held_ += ch;
          break;
        }
        if ((esc && b == '[') || (!esc && b == 0x9B)) {  // the emulator starts a control
                                                           // sequence here, intermediates or not
          held_ += ch;
          scan_ = Scan::Csi;
        } else if ((esc && (b == 'P' || b == ']' || b == '_' || b == '^' || b == 'X')) ||
                   (!esc && (b == 0x90 || b == 0x9D || b == 0x9F || b == 0x9E || b == 0x98))) {
          // A control string (device control, operating system command, ...): the
          // engine sends none, and this libvterm mishandles some; it is dropped.
          held_.clear();
          stringLength_ = 0;
          scan_ = Scan::String;
        } else if (startsSequence(b)) {
          // A new escape: the unfinished one is dropped (the emulator abandons it too;
          // passing it on alone would leave the emulator inside it).
          held_.assign(1, ch);
        } else {
          out += held_;
          out += ch;
          held_.clear();
          scan_ = Scan::Ground;
        }
        break;
      }
      case Scan::Csi:
        if (b == 0x1B) {  // a new escape abandons the sequence, as in the emulator
          held_.assign(1, ch);
          scan_ = Scan::Escape;
          break;
        }
        held_ += ch;
        if (b >= 0x40 && b <= 0x7E) {
          // Sub-parameters and long parameter lists overrun this libvterm's arguments;
          // the engine uses neither.
          const size_t separators = static_cast<size_t>(std::count(held_.begin(), held_.end(), ';'));
          const bool plain = held_.find(':') == std::string::npos && separators < 16;
          if (b != 'b' && plain && held_.size() <= kLongest) out += held_;
          held_.clear();
          scan_ = Scan::Ground;
        }
        break;
      case Scan::String:
        // Ends with ST (ESC \ or C1 ST), BEL, or after kLongestString bytes.
        if (held_.empty() && (b == 0x1B || b == 0xC2)) {
          held_.assign(1, ch);
          break;
        }
        if (!held_.empty()) {
          const bool st = (held_[0] == '\x1b' && b == '\\') || (held_[0] == '\xc2' && b == 0x9C);
          held_.clear();
          if (st) {
            scan_ = Scan::Ground;
            break;
          }
        }
        if (b == 0x07 || ++stringLength_ > kLongestString) scan_ = Scan::Ground;
        break;
    }
  }
  if (!out.empty()) vterm_input_write(vt_, out.data(), out.size());
}

void Picture::Feed(std::string_view utf8) {
  Guarded(utf8);
  // Replies (to a status request, say) would go to the engine; nobody reads them there.
  char drop[256];
  while (vterm_output_read(vt_, drop, sizeof drop) > 0) {
  }
}

void Picture::Frame(PictureFrame& out) const {
  out.rows = rows_;
  out.columns = columns_;
  out.cells.resize(static_cast<size_t>(rows_ * columns_));
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      ScreenCell& s = out.cells[static_cast<size_t>(r * columns_ + c)];
      // An empty cell and the second half of a wide character show a blank.
      s.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
      if (cell.width > 1) s.ch = U'?';  // the view draws one column per cell
      // What the emulator keeps for a malformed character is no character at all.
      if (s.ch > 0x10FFFF || (s.ch >= 0xD800 && s.ch <= 0xDFFF)) s.ch = U'?';
      s.fg = Colour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
      s.bg = Colour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
      s.attrs = static_cast<uint8_t>((cell.attrs.bold ? kAttrBold : 0) |
                                     (cell.attrs.underline ? kAttrUnderline : 0) |
                                     (cell.attrs.blink ? kAttrBlink : 0) |
                                     (cell.attrs.reverse ? kAttrReverse : 0) |
                                     (cell.attrs.italic ? kAttrItalic : 0));
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  out.cursorRow = pos.row < 0 ? 0 : pos.row >= rows_ ? rows_ - 1 : pos.row;
  out.cursorCol = pos.col < 0 ? 0 : pos.col >= columns_ ? columns_ - 1 : pos.col;
  out.cursorVisible = cursorVisible_;
}

int Picture::TakeBells() {
  const int n = bells_;
  bells_ = 0;
  return n;
}

}  // namespace telmox
