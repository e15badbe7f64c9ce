// SPDX-License-Identifier: MIT
// ScreenCapture: the core of the screen thread. Each Round takes an image of the current
// screen source, compares it with a shadow of what the remote terminal shows and sends
// the difference: ANSI output with scroll detection, run skipping and cursor tracking,
// or whole-screen binary packets. It owns no thread, does no I/O of its own and never
// sleeps; the caller paces the rounds and supplies the sources and the output.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/ansi.h"
#include "engine/screenmode.h"
#include "engine/screen_physical.h"
#include "engine/termparams.h"

namespace telmox {


// The flags other threads use to steer the capture.
struct ScreenFlags {
  std::atomic<uint8_t> screenMode{ScreenLogical};
  std::atomic<bool> forceUpdate{false};   // next round redraws everything
  std::atomic<bool> binaryMode{false};    // send ScreenPackets instead of ANSI
  std::atomic<bool> antiBlock{false};     // a 0x00 byte after every idle round
  std::atomic<uint16_t> foregroundSession{0};  // the session followed in physical mode
};

// One round's image: cells (character, attribute), row after row.
struct SourceImage {
  const uint8_t* cells = nullptr;
  uint32_t length = 0;  // bytes
  uint16_t columns = 80;
  uint16_t cursorRow = 0;
  uint16_t cursorCol = 0;
};

class ScreenSources {
 public:
  virtual ~ScreenSources() = default;
  // The session's own screen. The cells stay valid until the next call.
  virtual SourceImage Logical() = 0;
  // The pop-up canvas of the service screens (80 x 24).
  virtual SourceImage Popup() = 0;
  // The session followed in physical mode has left the foreground. screenMode is already
  // ScreenPopup; this shows the task list or the termination message on the pop-up
  // canvas (and requests the exit). The round goes on with Popup().
  virtual void SessionLost() = 0;
};

inline constexpr size_t kImageBufferSize = 65536;

class ScreenCapture {
 public:
  // physical may be null where no physical screen exists (physical mode then finds the
  // session lost). recheckInterval: physical rounds between full re-reads (0: never).
  ScreenCapture(const TerminalParams& params, ScreenOutput& out, ScreenSources& sources,
                PhysicalScreen* physical, ScreenFlags& flags, size_t chunkLimit,
                uint16_t recheckInterval = 0);

  // Thread start: seeds the first redraw's colour from the session's screen, sends 0x00
  // and the terminal's init string, and flushes. False when the image buffers cannot be
  // allocated: then no round does anything.
  bool Start();

  // One round: take the source, send what changed, flush. Returns true when the round
  // was idle (nothing sent except possibly a cursor move).
  bool Round();

  // After the caller's round delay: the anti-block byte when it is on and the last round
  // was idle.
  void AfterDelay();

  AnsiEncoder& encoder() { return encoder_; }
  const uint8_t* shadow() const { return shadow_.get(); }

 private:
  SourceImage TakeSource(uint8_t mode);
  void BinaryRound(const SourceImage& src);
  void AnsiRound(const SourceImage& src);
  void ScrollOrClear(uint32_t t, uint32_t rowBytes, bool wholeScreen);
  void WriteBottomRow(uint32_t r, uint32_t rows, uint32_t rowBytes, uint32_t compareLen);
  void ChangeWalk(uint32_t compareLen, uint32_t rowBytes);
  void ShiftRow(uint32_t p, uint32_t compareLen, uint32_t rowBytes);

  ScreenOutput& out_;
  AnsiEncoder encoder_;
  ScreenSources& sources_;
  PhysicalScreen* physical_;
  ScreenFlags& flags_;
  uint16_t recheckInterval_;
  std::unique_ptr<uint8_t[]> shadow_;
  std::unique_ptr<uint8_t[]> work_;
  uint32_t remoteRows_ = 0;  // height of the remote screen: the session's screen
  uint8_t prevMode_ = ScreenPopup;
  bool firstRound_ = true;
  bool idle_ = true;
  uint16_t physicalCounter_ = 0;
  PhysicalImage physicalState_;
  bool started_ = false;
};

// Counts the positions among the first n where a and b differ, stopping once the count
// would pass limit; returns the count, or limit when it stopped early.
uint32_t CountDiff(const uint8_t* a, const uint8_t* b, uint32_t n, uint32_t limit);

}  // namespace telmox
