// SPDX-License-Identifier: MIT
// EndRequest: a request from outside (SIGTERM, SIGINT, SIGHUP) to end host mode. It is
// a flag to test and an eventfd that every wait of host mode includes in its poll(), so
// the request is acted on at once rather than at the next look. Request() is safe in a
// signal handler; a request stands for good (the eventfd is never drained).
#pragma once
#include <atomic>

#include "platform/wakeup.h"

namespace telmox {

class EndRequest {
 public:
  void Request() {
    requested_.store(true);
    wake_.Signal();
  }
  bool Requested() const { return requested_.load(); }
  // Readable from the request on.
  int fd() const { return wake_.fd(); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
  WakeEvent wake_;
};

// The process's end request, set by the end signals (InstallHostEndSignals).
EndRequest& HostEndRequest();

}  // namespace telmox
