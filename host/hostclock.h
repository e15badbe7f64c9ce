// SPDX-License-Identifier: MIT
// HostClock: the clock host mode waits on. Waits of a second or more (the pauses after a
// refused log-on, a hang-up, a suspension) last a set share of their designed time, so
// tests and demonstrations can run them short; every wait is cut into short slices, and a
// request to end host mode from outside is acted on within one slice.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace telmox {

// The normal wait ms at percent per cent; waits under a second (polling paces) are kept.
uint32_t ScaledWait(uint32_t ms, unsigned percent);
// The share of the normal long waits, from TELMOX_HOST_WAITS (per cent, default 100).
unsigned HostWaitPercentFromEnvironment();

class HostClock : public Clock {
 public:
  // endRequested is asked between slices; when it says yes, onEnd runs (it ends the
  // program; if it returns, the wait is cut short).
  HostClock(Clock& base, unsigned percent, std::function<bool()> endRequested,
            std::function<void()> onEnd)
      : base_(base), percent_(percent), endRequested_(std::move(endRequested)),
        onEnd_(std::move(onEnd)) {}

  uint32_t Seconds() override { return base_.Seconds(); }
  uint32_t Millis() override { return base_.Millis(); }
  void Sleep(uint32_t ms) override;
  // Acts on a pending end request now.
  void CheckEnd();

  static constexpr uint32_t kSliceMs = 20;

 private:
  Clock& base_;
  unsigned percent_;
  std::function<bool()> endRequested_;
  std::function<void()> onEnd_;
  bool ending_ = false;
};

}  // namespace telmox
