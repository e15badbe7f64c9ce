// SPDX-License-Identifier: MIT
// RamSem: a RAM semaphore with the original system's semantics. Used as a mutex
// (Request waits until clear then sets it; any thread may Clear it) or as an event
// (Set, then Wait until some other thread clears it). GlobalLock is the recursive
// process-wide lock around shared-state changes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/apiret.h"

namespace telmox {

inline constexpr int64_t kWaitForever = -1;

class RamSem {
 public:
  explicit RamSem(bool initiallySet = false) : set_(initiallySet) {}
  RamSem(const RamSem&) = delete;
  RamSem& operator=(const RamSem&) = delete;

  // Waits until the semaphore is clear, then sets it. SemTimeout after timeoutMs.
  ApiRet Request(int64_t timeoutMs = kWaitForever);
  // Waits until the semaphore is clear (does not set it). SemTimeout after timeoutMs.
  ApiRet Wait(int64_t timeoutMs = kWaitForever);
  void Set();
  void Clear();
  bool IsSet() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_;
};

// Recursive lock: the owner may enter again; the last Leave releases it and yields.
class GlobalLock {
 public:
  void Enter();
  void Leave();

 private:
  RamSem sem_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched by the owner only
};

class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(GlobalLock& l) : l_(l) { l_.Enter(); }
  ~GlobalLockGuard() { l_.Leave(); }
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

 private:
  GlobalLock& l_;
};

}  // namespace telmox
