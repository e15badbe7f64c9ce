// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace telmox {

uint32_t SecondsNow() { return static_cast<uint32_t>(::time(nullptr)); }

uint32_t MillisNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

bool Clock::SleepUnlessStopped(uint32_t ms, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  Sleep(ms);
  return !stop.stop_requested();
}

namespace {
class RealClock : public Clock {
 public:
  uint32_t Seconds() override { return SecondsNow(); }
  uint32_t Millis() override { return MillisNow(); }
  void Sleep(uint32_t ms) override { SleepMs(ms); }
  void SleepMicros(uint32_t us) override {
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  bool SleepUnlessStopped(uint32_t ms, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    return !cv.wait_for(l, stop, std::chrono::milliseconds(ms), [] { return false; }) &&
           !stop.stop_requested();
  }
};
}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace telmox
