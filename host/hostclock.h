// SPDX-License-Identifier: MIT
// HostClock: the clock host mode waits on. Waits of a second or more (the pauses after a
// refused log-on, a hang-up, a suspension) last a set share of their designed time, so
// tests and demonstrations can run them short. Every wait sleeps in poll() on what it
// waits for plus the end request's descriptor, so a request to end host mode from
// outside is acted on at once, and nothing wakes host mode while it has nothing to do.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "host/endrequest.h"
#include "host/fdwait.h"
#include "platform/clock.h"

namespace telmox {

// The normal wait ms at percent per cent; waits under a second (polling paces) are kept.
uint32_t ScaledWait(uint32_t ms, unsigned percent);
// The share of the normal long waits, from TELMOX_HOST_WAITS (per cent, default 100).
unsigned HostWaitPercentFromEnvironment();

class HostClock : public Clock {
 public:
  static constexpr uint32_t kForever = FdWaiter::kForever;

  // base gives the time, waiter does the sleeping. end (null: none) cuts waits short;
  // when a wait sees it, onEnd runs (it ends the program; if it returns, the wait ends).
  HostClock(Clock& base, FdWaiter& waiter, unsigned percent, const EndRequest* end = nullptr,
            std::function<void()> onEnd = {})
      : base_(base), waiter_(waiter), percent_(percent), end_(end), onEnd_(std::move(onEnd)) {}

  uint32_t Seconds() override { return base_.Seconds(); }
  uint32_t Millis() override { return base_.Millis(); }
  void Sleep(uint32_t ms) override { (void)WaitReadable({}, ms); }
  // Waits until one of fds is readable (negative entries are left out but keep their
  // place), ms have passed (scaled as Sleep; kForever: no limit) or an end request has
  // been acted on. The index of the readable descriptor, else -1.
  int WaitReadable(std::initializer_list<int> fds, uint32_t ms);
  // Acts on a pending end request now.
  void CheckEnd();

 private:
  bool EndPending() const { return end_ && end_->Requested(); }

  Clock& base_;
  FdWaiter& waiter_;
  unsigned percent_;
  const EndRequest* end_;
  std::function<void()> onEnd_;
  bool ending_ = false;
};

}  // namespace telmox
