// SPDX-License-Identifier: MIT
// LinkLock: who may read from, or write to, the remote link right now. A binary lock
// that one thread may take and another release (the asynchronous writer releases the
// write lock its buffer's owner took; a borrowed link is given back by a later request),
// and whose waiters give up when their thread is asked to stop.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace telmox {

class LinkLock {
 public:
  // Waits until the lock is free and takes it; false when stop was requested first.
  bool Lock(std::stop_token stop = {});
  // Like Lock, giving up after timeoutMs.
  bool LockFor(uint32_t timeoutMs);
  void Unlock();
  // Waits until the lock is free without taking it; false after timeoutMs.
  bool WaitFree(uint32_t timeoutMs);
  bool IsLocked() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool locked_ = false;
};

}  // namespace telmox
