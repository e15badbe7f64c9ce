// SPDX-License-Identifier: MIT
// ScreenThread: the thin loop around the screen capture. It sleeps until a screen
// changes (the program wrote, a pop-up was drawn, a flag was set), then runs a round that
// sends the difference through the link. The update interval is a pace: a change after a
// quiet spell (a key's echo) goes out at once; while changes keep coming (a flood),
// rounds follow at most one per interval, so a flood costs the link one picture per
// interval. A followed console tells nothing of its changes: while one is shown, a round
// runs every interval.
#pragma once
#include <atomic>
#include <functional>
#include <stop_token>
#include <vector>

#include "engine/canvas.h"
#include "engine/link.h"
#include "engine/screen.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wakeup.h"

namespace telmox {

// ScreenChanges: "some screen changed since the last round", and when the first such
// change came. Cheap to notify from any thread (one eventfd write per round), waited on
// by the screen thread.
class ScreenChanges {
 public:
  explicit ScreenChanges(Clock& clock) : clock_(clock) {}
  void Notify() {
    if (pending_.load()) return;
    firstAt_.store(clock_.Millis());
    if (!pending_.exchange(true)) wake_.Signal();
  }
  // The time of the first change since the last Consume.
  uint32_t firstChangeAt() const { return firstAt_.load(); }
  // Before a round: later changes wake the thread again.
  void Consume() {
    pending_.store(false);
    wake_.Drain();
  }
  int fd() const { return wake_.fd(); }

 private:
  Clock& clock_;
  std::atomic<bool> pending_{false};
  std::atomic<uint32_t> firstAt_{0};
  WakeEvent wake_;
};

// ScreenOutput over the remote link.
class LinkScreenOutput : public ScreenOutput {
 public:
  explicit LinkScreenOutput(RemoteLink& link) : link_(link) {}
  void Flush(const uint8_t* data, size_t count) override { link_.FlushOutput(data, count); }
  void WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                   size_t bodyCount) override;

 private:
  RemoteLink& link_;
};

// The capture's sources in a running engine.
class EngineScreenSources : public ScreenSources {
 public:
  EngineScreenSources(SessionTerminal& console, PopupCanvas& canvas,
                      std::function<void()> onSessionLost)
      : console_(console), canvas_(canvas), onSessionLost_(std::move(onSessionLost)) {}
  SourceImage Logical() override;
  SourceImage Popup() override;
  void SessionLost() override {
    if (onSessionLost_) onSessionLost_();
  }

 private:
  SessionTerminal& console_;
  PopupCanvas& canvas_;
  std::function<void()> onSessionLost_;
  ConsoleSnapshot snap_;
  std::vector<uint8_t> popupCells_ = std::vector<uint8_t>(80 * 24 * 2);
};

struct ScreenThreadParts {
  RemoteLink& link;
  const TerminalParams& terminal;
  ScreenSources& sources;
  ScreenFlags& flags;
  ScreenChanges& changes;
  Clock& clock;
  uint32_t updateDelayMs = 100;
  uint32_t recheckInterval = 0;
  // The machine's screen for following a console; null: none (following then finds the
  // session lost at once).
  PhysicalScreen* physical = nullptr;
};

class ScreenThread {
 public:
  explicit ScreenThread(ScreenThreadParts parts);

  // The thread body: the first round, then a round per change, paced, until stop.
  void Run(std::stop_token stop);
  // After the thread has stopped: one more round, so the caller gets the last picture.
  void FinalRound();

 private:
  ScreenThreadParts p_;
  LinkScreenOutput out_;
  ScreenCapture capture_;
  WakeEvent wake_;
  bool started_ = false;
};

}  // namespace telmox
