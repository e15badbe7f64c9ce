// SPDX-License-Identifier: MIT
// PhysicalScreen: the machine's physical text screen, read when the engine follows
// another session (a virtual console) instead of its own. This is the seam the screen
// capture calls; ConsolePhysicalScreen is the one over the machine's virtual consoles,
// tests use a fake.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/doslink.h"
#include "platform/vconsole.h"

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

// The screen group number when the foreground console cannot be known (no access to the
// consoles): it never equals a followed console, so following finds the session lost.
inline constexpr uint16_t kNoForeground = 0xFFFF;

// The physical screen is the machine's active virtual console; the one followed is read
// from its /dev/vcsa. Every read gives the cursor afresh; a full read looks the console's
// screen device up again. While a DOS session is followed, its cursor and columns are
// what the DOS link answers (both questions every round, so the cursor stays current).
class ConsolePhysicalScreen : public PhysicalScreen {
 public:
  // followed: the console the engine follows (ScreenFlags::foregroundSession); dosLink:
  // the DOS keyboard link, or null.
  ConsolePhysicalScreen(VirtualConsoles& consoles, const std::atomic<uint16_t>& followed,
                        DosLink* dosLink = nullptr)
      : consoles_(consoles), followed_(followed), dosLink_(dosLink) {}
  uint16_t ForegroundSession() override;
  bool PhysicalRead(uint8_t* work, size_t capacity, bool fullReread, PhysicalImage& image) override;

 private:
  VirtualConsoles& consoles_;
  const std::atomic<uint16_t>& followed_;
  DosLink* dosLink_;
};

}  // namespace telmox
