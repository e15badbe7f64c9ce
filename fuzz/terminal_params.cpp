// SPDX-License-Identifier: MIT
// Fuzz target: a .PRM file and the screen encoder writing for it. The input is the
// file's bytes (the whole 348-byte image, UTF-8 flag included, is read; a shorter file
// replaces only its leading fields); a byte after the image sets the output chunk limit.
// The screen capture then sends a fixed 80 x 25 screen and a few fixed changes for that
// terminal: a character inserted mid-line, short and long cursor moves, colour changes
// that turn blink and intensity off, a scroll and a cleared line. The sanitizers watch every read
// of the strings and images; besides that:
//   - every chunk handed to the link holds 1 to chunk-limit bytes;
//   - an unchanged screen after the changes is an idle round.
#include <array>
#include <cstring>
#include <vector>

#include "engine/screen.h"
#include "engine/termparams.h"
#include "fuzz/fuzz_check.h"

using namespace telmox;

namespace {

constexpr uint16_t kColumns = 80;
constexpr uint16_t kRows = 25;
constexpr size_t kRowBytes = 2 * kColumns;

class Output : public ScreenOutput {
 public:
  explicit Output(size_t limit) : limit_(limit) {}
  void Flush(const uint8_t* data, size_t count) override {
    FUZZ_CHECK(count >= 1 && count <= limit_);
    FUZZ_CHECK(data != nullptr);
    bytes += count;
  }
  void WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                   size_t bodyCount) override {
    FUZZ_CHECK(head != nullptr && headCount > 0);
    FUZZ_CHECK(body != nullptr || bodyCount == 0);
    bytes += headCount + bodyCount;
  }
  size_t bytes = 0;

 private:
  size_t limit_;
};

class Screen : public ScreenSources {
 public:
  Screen() {
    cells.resize(kRowBytes * kRows);
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
    Text(0, 0, "Telmox fuzzing: the screen encoder with a fuzzed terminal", 0x1F);
    for (uint16_t c = 0; c < kColumns; ++c) {
      Cell(1, c, static_cast<uint8_t>(0xB0 + c % 0x30), 0x4E);    // box drawing
      Cell(2, c, static_cast<uint8_t>(c % 0x20), 0x07);           // control characters
      Cell(3, c, static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(c));  // every colour
    }
    Text(4, 0, "a       b       c", 0x07);                          // room for tabs
    Text(5, 8, "invisible", 0x77);
    Text(6, 0, "blinking", 0x8C);
    Text(24, 0, "bottom line", 0x70);
  }
  void Cell(uint16_t row, uint16_t col, uint8_t c, uint8_t attr) {
    cells[row * kRowBytes + 2 * col] = c;
    cells[row * kRowBytes + 2 * col + 1] = attr;
  }
  void Text(uint16_t row, uint16_t col, const char* s, uint8_t attr) {
    for (; *s != 0 && col < kColumns; ++s, ++col) Cell(row, col, static_cast<uint8_t>(*s), attr);
  }
  // A character inserted at (row, col), the rest of the row moving right.
  void Insert(uint16_t row, uint16_t col, uint8_t c) {
    uint8_t* r = &cells[row * kRowBytes];
    std::memmove(r + 2 * col + 2, r + 2 * col, kRowBytes - 2 * col - 2);
    Cell(row, col, c, r[2 * col + 1]);
  }
  void ScrollUp() {
    std::memmove(cells.data(), cells.data() + kRowBytes, cells.size() - kRowBytes);
    for (uint16_t c = 0; c < kColumns; ++c) Cell(kRows - 1, c, ' ', 0x07);
    Text(kRows - 1, 0, "a new bottom line", 0x02);
  }

  SourceImage Logical() override {
    SourceImage s;
    s.cells = cells.data();
    s.length = static_cast<uint32_t>(cells.size());
    s.columns = kColumns;
    s.cursorRow = cursorRow;
    s.cursorCol = cursorCol;
    return s;
  }
  SourceImage Popup() override { return Logical(); }
  void SessionLost() override {}

  std::vector<uint8_t> cells;
  uint16_t cursorRow = 5, cursorCol = 10;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TerminalParams params = LoadTerminalParams(data, size);
  const size_t chunkLimit =
      size > kTerminalParamsExtendedSize ? 1 + 64 * size_t{data[kTerminalParamsExtendedSize]}
                                         : kOutBufferSize;
  Output out(chunkLimit);
  Screen screen;
  ScreenFlags flags;
  ScreenCapture capture(params, out, screen, nullptr, flags, chunkLimit);
  if (!capture.Start()) return 0;
  (void)capture.Round();  // the first picture

  screen.Insert(0, 20, 'X');
  screen.Cell(10, 40, 0xDB, 0x0C);
  screen.cursorCol = 21;
  (void)capture.Round();

  // Short moves and colour changes that take blink and intensity away.
  screen.Cell(12, 5, 'b', 0x8F);
  screen.Cell(12, 7, 'i', 0x0F);
  screen.Cell(12, 9, 'n', 0x07);
  screen.Cell(13, 9, 'd', 0x1E);
  screen.cursorRow = 12;
  screen.cursorCol = 11;
  (void)capture.Round();
  screen.cursorCol = 8;
  (void)capture.Round();

  screen.ScrollUp();
  screen.cursorRow = 24;
  (void)capture.Round();

  for (uint16_t c = 0; c < kColumns; ++c) screen.Cell(3, c, ' ', 0x07);
  screen.Text(4, 2, "tab", 0x07);
  (void)capture.Round();

  FUZZ_CHECK(capture.Round());  // nothing changed
  return 0;
}
