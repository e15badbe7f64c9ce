// SPDX-License-Identifier: MIT
// ScreenThread: the thin loop around the screen capture. It supplies the capture with
// the session console's picture and the pop-up canvas, sends its output through the
// link (FlushOutput for assembled buffers, locked writes for packets), and paces the
// rounds by updateDelay.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "engine/canvas.h"
#include "engine/screen.h"
#include "engine/state.h"
#include "platform/console.h"

namespace telmox {

// ScreenOutput over the remote link.
class LinkScreenOutput : public ScreenOutput {
 public:
  explicit LinkScreenOutput(Link& link) : link_(link) {}
  void Flush(const uint8_t* data, size_t count) override { link_.FlushOutput(data, count); }
  void WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                   size_t bodyCount) override;

 private:
  Link& link_;
};

// The capture's sources in a running engine.
class EngineScreenSources : public ScreenSources {
 public:
  EngineScreenSources(EngineState& s, Console& console, PopupCanvas& canvas,
                      std::function<void()> onSessionLost)
      : s_(s), console_(console), canvas_(canvas), onSessionLost_(std::move(onSessionLost)) {}
  SourceImage Logical() override;
  SourceImage Popup() override;
  void SessionLost() override {
    if (onSessionLost_) onSessionLost_();
  }

 private:
  EngineState& s_;
  Console& console_;
  PopupCanvas& canvas_;
  std::function<void()> onSessionLost_;
  ConsoleSnapshot snap_;
  std::vector<uint8_t> popupCells_ = std::vector<uint8_t>(80 * 24 * 2);
};

// The thread body: runs for the life of the process.
void RunScreenThread(EngineState& s, ScreenSources& sources);

}  // namespace telmox
