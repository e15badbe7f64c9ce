// SPDX-License-Identifier: MIT
// Clock: the one time source of the programs: the wall-clock seconds counter (time()),
// the 32-bit monotonic millisecond counter, and sleeping. Every component that waits or
// reads the time gets a Clock&; tests hand in a manual clock that advances without
// sleeping. The free functions are the real clock's implementation, for main() only.
#pragma once
#include <cstdint>
#include <stop_token>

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
  // Sleeps a short pause given in microseconds (a line settling between two writes).
  virtual void SleepMicros(uint32_t us) { Sleep((us + 999) / 1000); }
  // Sleeps ms unless stop is requested first; false when it was (at once or during).
  virtual bool SleepUnlessStopped(uint32_t ms, std::stop_token stop);
};

// The process's real clock.
Clock& SystemClock();

}  // namespace telmox
