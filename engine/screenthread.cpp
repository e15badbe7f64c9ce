// SPDX-License-Identifier: MIT
#include "engine/screenthread.h"

#include <poll.h>

#include <cerrno>

namespace telmox {

void LinkScreenOutput::WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                                   size_t bodyCount) {
  if (!link_.writeLock.Lock()) return;
  if (headCount) (void)link_.WriteLocked(head, headCount);
  if (bodyCount) (void)link_.WriteLocked(body, bodyCount);
  link_.writeLock.Unlock();
}

SourceImage EngineScreenSources::Logical() {
  console_.Snapshot(snap_);
  SourceImage img;
  img.cells = snap_.cells.data();
  img.length = static_cast<uint32_t>(snap_.cells.size());
  img.columns = snap_.columns;
  img.cursorRow = snap_.cursorRow;
  img.cursorCol = snap_.cursorCol;
  return img;
}

SourceImage EngineScreenSources::Popup() {
  int column = 1, row = 1;
  canvas_.Snapshot(popupCells_.data(), column, row);
  SourceImage img;
  img.cells = popupCells_.data();
  img.length = static_cast<uint32_t>(popupCells_.size());
  img.columns = 80;
  img.cursorRow = static_cast<uint16_t>(row > 0 ? row - 1 : 0);
  img.cursorCol = static_cast<uint16_t>(column > 0 ? column - 1 : 0);
  return img;
}

namespace {

// A change this long after the previous round found the screen quiet: it goes out at
// once. Output that keeps coming changes the screen again within microseconds.
constexpr uint32_t kQuietMs = 10;
// Changes that follow at once this many rounds in a row are a flood: from then on the
// rounds are paced. (Two quick keys are not a flood.)
constexpr int kBusyRounds = 3;

uint16_t RecheckRounds(uint32_t interval) { return static_cast<uint16_t>(interval > 0xFFFF ? 0xFFFF : interval); }

}  // namespace

ScreenThread::ScreenThread(ScreenThreadParts parts)
    : p_(std::move(parts)),
      out_(p_.link),
      capture_(p_.terminal, out_, p_.sources, p_.physical, p_.flags, p_.link.ChunkLimit(),
               RecheckRounds(p_.recheckInterval)) {}

void ScreenThread::Run(std::stop_token stop) {
  if (!capture_.Start()) return;
  started_ = true;
  std::stop_callback wakeOnStop(stop, [this] { wake_.Signal(); });
  const uint32_t delay = p_.updateDelayMs;
  uint32_t lastRound = p_.clock.Millis();  // when the last round took its picture
  p_.changes.Consume();
  capture_.Round();
  pollfd fds[2] = {{p_.changes.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  int busyRounds = 0;  // rounds in a row whose changes followed the previous round at once
  while (!stop.stop_requested()) {
    // Anti-block sends a byte after every quiet interval, and a followed console is
    // looked at every interval: both need a timer.
    const bool timed = p_.flags.antiBlock.load() || p_.flags.screenMode.load() == ScreenPhysical;
    const int timeout = timed ? static_cast<int>(delay ? delay : 1) : -1;
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) break;
    if (stop.stop_requested()) break;
    if (r > 0 && fds[0].revents) {
      // Pace: at most one round per interval while changes keep coming.
      const uint32_t since = p_.clock.Millis() - lastRound;
      const int32_t gap = static_cast<int32_t>(p_.changes.firstChangeAt() - lastRound);
      busyRounds = gap < static_cast<int32_t>(kQuietMs) ? busyRounds + 1 : 0;
      if (since < delay && busyRounds >= kBusyRounds &&
          !p_.clock.SleepUnlessStopped(delay - since, stop))
        break;
      lastRound = p_.clock.Millis();
      p_.changes.Consume();
      capture_.Round();
    } else if (r == 0) {
      lastRound = p_.clock.Millis();
      capture_.Round();
      capture_.AfterDelay();
    }
  }
}

void ScreenThread::FinalRound() {
  if (!started_) return;
  p_.changes.Consume();
  capture_.Round();
}

}  // namespace telmox
