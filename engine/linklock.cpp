// SPDX-License-Identifier: MIT
#include "engine/linklock.h"

#include <chrono>

namespace telmox {

// Waits on the condition variable with the stop token, so a stop request ends the wait at once; it
// returns false if the lock is still held then. With the default token, stop is never requested
// and the call waits for as long as the lock is held.
bool LinkLock::Lock(std::stop_token stop) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait(l, stop, [this] { return !locked_; })) return false;
  locked_ = true;
  return true;
}

bool LinkLock::LockFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !locked_; }))
    return false;
  locked_ = true;
  return true;
}

// Clears the flag without checking who took the lock, so any thread may release it. notify_all
// wakes every waiter, including WaitFree callers that only watch the lock.
void LinkLock::Unlock() {
  {
    std::lock_guard<std::mutex> l(mu_);
    locked_ = false;
  }
  cv_.notify_all();
}

// Returns the predicate's result: true as soon as the lock is free, even if another thread takes
// it right after this returns.
bool LinkLock::WaitFree(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !locked_; });
}

bool LinkLock::IsLocked() const {
  std::lock_guard<std::mutex> l(mu_);
  return locked_;
}

}  // namespace telmox
