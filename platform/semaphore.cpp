// SPDX-License-Identifier: MIT
#include "platform/semaphore.h"

#include <chrono>

#include "platform/clock.h"

namespace telmox {
namespace {

// Waits on cv until pred holds; false when timeoutMs ran out first.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& l, int64_t timeoutMs,
             Pred pred) {
  // A negative timeout waits without limit.
  if (timeoutMs < 0) {
    cv.wait(l, pred);
    return true;
  }
  return cv.wait_for(l, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

// Waits until clear and sets under the same lock, so of the waiters Clear wakes only one proceeds
// and the rest wait again. On timeout the state is unchanged.
ApiRet RamSem::Request(int64_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  if (!WaitFor(cv_, l, timeoutMs, [this] { return !set_; })) return ApiRet::SemTimeout;
  set_ = true;
  return ApiRet::Ok;
}

// Waits for clear without taking it.
ApiRet RamSem::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  if (!WaitFor(cv_, l, timeoutMs, [this] { return !set_; })) return ApiRet::SemTimeout;
  return ApiRet::Ok;
}

void RamSem::Set() {
  std::lock_guard<std::mutex> l(mu_);
  // No notify: no waiter waits for the set state.
  set_ = true;
}

void RamSem::Clear() {
  {
    std::lock_guard<std::mutex> l(mu_);
    set_ = false;
  }
  cv_.notify_all();
}

bool RamSem::IsSet() const {
  std::lock_guard<std::mutex> l(mu_);
  return set_;
}

// Recursive: the owning thread only raises depth_, and only the owner touches depth_; other
// threads block on sem_.
void GlobalLock::Enter() {
  const auto me = std::this_thread::get_id();
  if (owner_.load() == me) {
    ++depth_;
    return;
  }
  (void)sem_.Request(kWaitForever);
  owner_.store(me);
  depth_ = 1;
}

void GlobalLock::Leave() {
  if (--depth_ > 0) return;
  owner_.store(std::thread::id{});
  sem_.Clear();
  SleepMs(0);
}

}  // namespace telmox
