// SPDX-License-Identifier: MIT
#include "engine/screenthread.h"

#include "platform/clock.h"

namespace telmox {

void LinkScreenOutput::WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                                   size_t bodyCount) {
  if (Failed(link_.writeLock.Request(kWaitForever))) return;
  if (headCount) (void)link_.WriteLocked(head, headCount);
  if (bodyCount) (void)link_.WriteLocked(body, bodyCount);
  link_.writeLock.Clear();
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

void RunScreenThread(EngineState& s, ScreenSources& sources) {
  LinkScreenOutput out(s.link);
  const uint32_t rounds = s.params.recheckInterval > 0xFFFF ? 0xFFFF : s.params.recheckInterval;
  ScreenCapture capture(s.terminal, out, sources, nullptr, s.screen, s.link.ChunkLimit(),
                        static_cast<uint16_t>(rounds));
  if (!capture.Start()) return;
  // "-f 0" still gives the other threads a turn between rounds.
  const uint32_t delay = s.params.updateDelay;
  for (;;) {
    capture.Round();
    SleepMs(delay);
    capture.AfterDelay();
  }
}

}  // namespace telmox
