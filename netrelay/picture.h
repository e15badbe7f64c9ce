// SPDX-License-Identifier: MIT
// Picture: netrelay's own copy of the session's 80 x 25 screen. A terminal emulator
// (libvterm) reads the engine's screen stream, already turned into UTF-8 by the
// ScreenFilter, and keeps the cells; Frame copies them out for the view. It draws
// nothing and answers nothing: replies the emulator would send are dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace telmox {

inline constexpr int kPictureRows = 25;
inline constexpr int kPictureColumns = 80;

// A colour: kDefaultColour, a palette index (0-255), or kRgbColour | 0xRRGGBB.
inline constexpr uint32_t kDefaultColour = 0xFFFFFFFFu;
inline constexpr uint32_t kRgbColour = 0x01000000u;

enum CellAttr : uint8_t {
  kAttrBold = 1,
  kAttrUnderline = 2,
  kAttrBlink = 4,
  kAttrReverse = 8,
  kAttrItalic = 16,
};

struct ScreenCell {
  char32_t ch = U' ';
  uint32_t fg = kDefaultColour;
  uint32_t bg = kDefaultColour;
  uint8_t attrs = 0;

  bool SameLook(const ScreenCell& o) const { return fg == o.fg && bg == o.bg && attrs == o.attrs; }
  bool operator==(const ScreenCell& o) const { return ch == o.ch && SameLook(o); }
  // A blank in the terminal's own colours: what an erase leaves.
  bool Blank() const { return ch == U' ' && fg == kDefaultColour && bg == kDefaultColour && attrs == 0; }
};

struct PictureFrame {
  int rows = kPictureRows;
  int columns = kPictureColumns;
  std::vector<ScreenCell> cells;  // row after row
  int cursorRow = 0;
  int cursorCol = 0;
  bool cursorVisible = true;

  const ScreenCell& At(int row, int col) const {
    return cells[static_cast<size_t>(row * columns + col)];
  }
};

class Picture {
 public:
  explicit Picture(int rows = kPictureRows, int columns = kPictureColumns);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // The screen stream as UTF-8.
  void Feed(std::string_view utf8);
  void Frame(PictureFrame& out) const;
  // Bells rung since the last call.
  int TakeBells();

  struct Hooks;  // the emulator's callbacks (picture.cpp)

 private:

  // Passes the stream on without what this libvterm mishandles and the engine never
  // sends: the repeat sequence (CSI ... b, a loop for ever when no character precedes
  // it) and control strings (DCS, OSC, APC, PM, SOS; a status-string request crashes it).
  void Guarded(std::string_view utf8);

  enum class Scan : uint8_t { Ground, Escape, Csi, String };
  int rows_, columns_;
  Scan scan_ = Scan::Ground;
  std::string held_;  // an escape or control sequence not yet complete
  size_t stringLength_ = 0;  // bytes of a control string dropped so far
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursorVisible_ = true;
  int bells_ = 0;
};

}  // namespace telmox
