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

uint16_t RecheckRounds(uint32_t interval) { return static_cast<uint16_t>(interval > 0xFFFF ? 0xFFFF : interval); }

}  // namespace

ScreenThread::ScreenThread(ScreenThreadParts parts)
    : p_(std::move(parts)),
      out_(p_.link),
      capture_(p_.terminal, out_, p_.sources, nullptr, p_.flags, p_.link.ChunkLimit(),
               RecheckRounds(p_.recheckInterval)) {}

void ScreenThread::Run(std::stop_token stop) {
  if (!capture_.Start()) return;
  started_ = true;
  std::stop_callback wakeOnStop(stop, [this] { wake_.Signal(); });
  const uint32_t delay = p_.updateDelayMs;
  p_.changes.Consume();
  capture_.Round();
  uint32_t lastRound = p_.clock.Millis();
  pollfd fds[2] = {{p_.changes.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    // Anti-block sends a byte after every quiet interval, so it needs a timer.
    const int timeout = p_.flags.antiBlock.load() ? static_cast<int>(delay) : -1;
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) break;
    if (stop.stop_requested()) break;
    if (r > 0 && fds[0].revents) {
      // Pace: at most one round per interval while changes keep coming.
      const uint32_t since = p_.clock.Millis() - lastRound;
      if (since < delay && !p_.clock.SleepUnlessStopped(delay - since, stop)) break;
      p_.changes.Consume();
      capture_.Round();
      lastRound = p_.clock.Millis();
    } else if (r == 0) {
      capture_.Round();
      capture_.AfterDelay();
      lastRound = p_.clock.Millis();
    }
  }
}

void ScreenThread::FinalRound() {
  if (!started_) return;
  p_.changes.Consume();
  capture_.Round();
}

}  // namespace telmox
