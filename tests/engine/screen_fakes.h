// SPDX-License-Identifier: MIT
// Scripted screen sources for capture tests: the session's screen, the pop-up canvas and
// a physical screen whose foreground session and image the test sets.
#pragma once
#include <cstring>

#include "engine/screen.h"
#include "tests/engine/screen_testing.h"

namespace telmox::testing {

// FakeSources hands the capture two cell images that the test edits directly, each with its own
// cursor fields. Logical and Popup make no copy: every call points the SourceImage at the vector
// as it stands at that moment, so edits between rounds are seen.
class FakeSources : public ScreenSources {
 public:
  SourceImage Logical() override { return Image(logical, logicalRow, logicalCol); }
  SourceImage Popup() override { return Image(popup, popupRow, popupCol); }
  // SessionLost only counts its calls, so a test can check how often the capture reported a lost
  // session.
  void SessionLost() override { ++lost; }

  // The length is in bytes, two per cell (character, then attribute), so an 80x25 image gives
  // 4000.
  static SourceImage Image(const CellImage& img, uint16_t row, uint16_t col) {
    SourceImage s;
    s.cells = img.cells.data();
    s.length = static_cast<uint32_t>(img.cells.size());
    s.columns = img.columns;
    s.cursorRow = row;
    s.cursorCol = col;
    return s;
  }

  CellImage logical{80, 25};
  uint16_t logicalRow = 0, logicalCol = 0;
  // The pop-up canvas is one row shorter than the logical screen: 80x24 against 80x25.
  CellImage popup{80, 24};
  uint16_t popupRow = 0, popupCol = 0;
  int lost = 0;
};

class FakePhysical : public PhysicalScreen {
 public:
  uint16_t ForegroundSession() override { return foreground; }
  // Every call is counted, and full rereads apart, even when the read fails. It fails when
  // readable is cleared or when the capacity is too small; otherwise it copies the whole screen
  // into work and fills in image.
  bool PhysicalRead(uint8_t* work, size_t capacity, bool fullReread,
                    PhysicalImage& image) override {
    ++reads;
    if (fullReread) ++fullReads;
    // The capacity check uses image.length as the caller passed it in, before it is overwritten
    // below.
    if (!readable || image.length > capacity) return false;
    std::memcpy(work, screen.cells.data(), screen.cells.size());
    image.length = static_cast<uint32_t>(screen.cells.size());
    image.columns = screen.columns;
    image.cursorRow = row;
    image.cursorCol = col;
    return true;
  }

  // Session 1 is the foreground session until a test sets another one.
  uint16_t foreground = 1;
  bool readable = true;
  CellImage screen{80, 25};
  uint16_t row = 0, col = 0;
  int reads = 0, fullReads = 0;
};

}  // namespace telmox::testing
