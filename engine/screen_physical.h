// SPDX-License-Identifier: MIT
// PhysicalScreen: the machine's physical text screen, read when the engine follows
// another session (a virtual console) instead of its own. This is only the seam the
// screen capture calls; the platform supplies the backend, tests a fake.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telmox {

struct PhysicalImage {
  uint32_t length = 0;   // cell bytes read
  uint16_t columns = 80;
  uint16_t cursorRow = 0;
  uint16_t cursorCol = 0;
};

class PhysicalScreen {
 public:
  virtual ~PhysicalScreen() = default;
  // The screen group now in the foreground.
  virtual uint16_t ForegroundSession() = 0;
  // Copies the foreground screen's cells into work (at most capacity bytes) and updates
  // image, which holds the previous round's values on entry. fullReread asks for a fresh
  // look at the geometry and cursor as well; a fast read may keep the previous ones.
  // False: no valid image this round.
  virtual bool PhysicalRead(uint8_t* work, size_t capacity, bool fullReread,
                            PhysicalImage& image) = 0;
};

}  // namespace telmox
