// SPDX-License-Identifier: MIT
// ManualClock: a Clock for tests. Time moves only when a test advances it or when code
// under test sleeps (a sleep advances the clock at once by its length), so timed
// behaviour runs in microseconds and every pause can be read back: Sleeps() lists them,
// ElapsedMs() tells how far the clock has moved, and an OnSleep hook lets a test act at
// a chosen pause (a caller types, a carrier drops).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace telmox::testing {

class ManualClock : public Clock {
 public:
  explicit ManualClock(uint32_t seconds = 1'700'000'000, uint32_t millis = 1000)
      : seconds_(seconds), millis_(millis) {}

  uint32_t Seconds() override { return seconds_.load(); }
  uint32_t Millis() override { return millis_.load(); }
  // Records the pause, moves the clock by it, then runs the hook on the sleeping thread.
  void Sleep(uint32_t ms) override {
    std::function<void(uint32_t)> hook;
    {
      std::lock_guard<std::mutex> l(mu_);
      sleeps_.push_back(ms);
      hook = onSleep_;
    }
    Advance(ms);
    if (hook) hook(ms);
  }
  bool SleepUnlessStopped(uint32_t ms, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    Sleep(ms);
    return true;
  }

  // Moves both counters; the seconds counter follows whole seconds of the milliseconds.
  void Advance(uint32_t ms) {
    std::lock_guard<std::mutex> l(advanceMu_);
    const uint32_t before = millis_.load();
    const uint32_t after = before + ms;
    millis_.store(after);
    seconds_.fetch_add(after / 1000 - before / 1000);
    elapsed_.fetch_add(ms);
  }
  // A change of the wall clock alone (the operator sets the date).
  void JumpWallClock(int32_t seconds) { seconds_.fetch_add(static_cast<uint32_t>(seconds)); }

  std::vector<uint32_t> Sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }
  // Milliseconds the clock has moved since it was made (64 bits: never wraps).
  uint64_t ElapsedMs() const { return elapsed_.load(); }
  // Runs at every Sleep, after the clock has moved; an empty hook removes it.
  void OnSleep(std::function<void(uint32_t)> hook) {
    std::lock_guard<std::mutex> l(mu_);
    onSleep_ = std::move(hook);
  }

 private:
  std::atomic<uint32_t> seconds_;
  std::atomic<uint32_t> millis_;
  std::atomic<uint64_t> elapsed_{0};
  std::mutex mu_, advanceMu_;
  std::vector<uint32_t> sleeps_;
  std::function<void(uint32_t)> onSleep_;
};

}  // namespace telmox::testing
