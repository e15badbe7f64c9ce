// SPDX-License-Identifier: MIT
#include "engine/screen_physical.h"

namespace telmox {

// Reports the active virtual console as the foreground, or kNoForeground when none is active, and
// reads the followed console's cells, columns and cursor into the capture's buffer. A DOS link
// that is serving and answers overrides the cursor and, when it gives a nonzero value, the
// columns.
uint16_t ConsolePhysicalScreen::ForegroundSession() {
  const uint16_t active = consoles_.Active();
  return active != 0 ? active : kNoForeground;
}

bool ConsolePhysicalScreen::PhysicalRead(uint8_t* work, size_t capacity, bool fullReread,
                                         PhysicalImage& image) {
  const uint16_t n = followed_.load();
  // Zero means no console is followed: no image.
  if (n == 0) return false;
  size_t length = 0;
  ConsoleGeometry g;
  // A zero-column geometry counts as a failed read.
  if (Failed(consoles_.ReadScreen(n, work, capacity, &length, &g, fullReread)) || g.columns == 0)
    return false;
  image.length = static_cast<uint32_t>(length);
  image.columns = g.columns;
  image.cursorRow = g.cursorRow;
  image.cursorCol = g.cursorCol;
  DosScreenAnswer dos;
  if (dosLink_ != nullptr && dosLink_->serving() && dosLink_->Query(&dos)) {
    image.cursorRow = dos.cursorRow;
    image.cursorCol = dos.cursorCol;
    if (dos.columns != 0) image.columns = dos.columns;
  }
  return true;
}

}  // namespace telmox
