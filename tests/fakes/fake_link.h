// SPDX-License-Identifier: MIT
// FakeLink: a scripted remote link for in-process engine tests. The test types bytes
// (Type), hangs up (HangUp) or fails the line, and reads back what the engine wrote. A
// wait with a time-out and nothing typed advances the ManualClock by that time at once,
// so timed behaviour (the escape time-out, the inactivity warning) runs without
// sleeping. onWait runs at the start of every wait: a test reacts there (types the
// answer to a screen) as a caller would.
#pragma once
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/link.h"
#include "tests/fakes/manual_clock.h"

namespace telmox::testing {

class FakeLink : public RemoteLink {
 public:
  explicit FakeLink(ManualClock& clock, bool pipe = true) : clock_(clock), pipe_(pipe) {}

  void Type(const std::string& bytes) {
    {
      std::lock_guard<std::mutex> l(mu_);
      input_ += bytes;
    }
    cv_.notify_all();
  }
  void HangUp() {
    {
      std::lock_guard<std::mutex> l(mu_);
      gone_ = true;
    }
    cv_.notify_all();
  }
  void SetCarrier(bool on) { carrier_.store(on); }
  std::string Written() {
    std::lock_guard<std::mutex> l(mu_);
    return written_;
  }
  // The time-outs of every wait so far (-1: none).
  std::vector<int> Waits() {
    std::lock_guard<std::mutex> l(mu_);
    return waits_;
  }

  // Runs at the start of each wait with the wait's number (from 1) and time-out.
  std::function<void(int number, int timeoutMs)> onWait;

  bool isPipe() const override { return pipe_; }
  Handle handle() const override { return kNoHandle; }
  bool Carrier() override { return carrier_.load() && (!pipe_ || alive.load()); }

  LinkWait WaitInput(int timeoutMs, std::stop_token stop) override {
    int number;
    {
      std::lock_guard<std::mutex> l(mu_);
      waits_.push_back(timeoutMs);
      number = static_cast<int>(waits_.size());
    }
    if (onWait) onWait(number, timeoutMs);
    std::unique_lock<std::mutex> l(mu_);
    const auto ready = [this] { return !input_.empty() || gone_; };
    if (!ready() && timeoutMs >= 0) {
      l.unlock();
      clock_.Advance(static_cast<uint32_t>(timeoutMs));
      return stop.stop_requested() ? LinkWait::Stopped : LinkWait::Timeout;
    }
    if (!cv_.wait(l, stop, ready)) return LinkWait::Stopped;
    return input_.empty() ? LinkWait::Gone : LinkWait::Input;
  }

  ApiRet Read(void* buf, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> l(mu_);
    *got = std::min(n, input_.size());
    std::memcpy(buf, input_.data(), *got);
    input_.erase(0, *got);
    return ApiRet::Ok;
  }
  void FlushOutput(const uint8_t* data, size_t count) override {
    std::lock_guard<std::mutex> l(mu_);
    written_.append(reinterpret_cast<const char*>(data), count);
  }
  ApiRet WriteLocked(const void* data, size_t count) override {
    std::lock_guard<std::mutex> l(mu_);
    written_.append(static_cast<const char*>(data), count);
    return ApiRet::Ok;
  }
  size_t ChunkLimit() const override { return kLinkBufferSize; }

 private:
  ManualClock& clock_;
  const bool pipe_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::string input_;
  std::string written_;
  std::vector<int> waits_;
  bool gone_ = false;
  std::atomic<bool> carrier_{true};
};

}  // namespace telmox::testing
