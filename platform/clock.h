// SPDX-License-Identifier: MIT
// Clocks: the seconds counter (time()) and the 32-bit millisecond counter
// (CLOCK_MONOTONIC), plus sleeping. Clock is the seam for code that must be tested
// without waiting: pass a Clock& in and give tests a manual one.
#pragma once
#include <cstdint>

namespace telmox {

uint32_t SecondsNow();   // seconds since 1970
uint32_t MillisNow();    // monotonic milliseconds, wraps at 2^32
void SleepMs(uint32_t ms);  // 0 yields the time slice

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t Seconds() = 0;
  virtual uint32_t Millis() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

// The process's real clock.
Clock& SystemClock();

}  // namespace telmox
