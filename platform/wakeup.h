// SPDX-License-Identifier: MIT
// WakeEvent: an eventfd one thread signals to wake another out of poll(). A thread that
// waits on file descriptors adds fd() to its poll set; Signal() makes it readable until
// Drain(). It is how stop requests and "something changed" notices reach waiting threads
// without periodic wake-ups.
#pragma once

namespace telmox {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Makes fd() readable (safe from any thread and from a signal handler).
  void Signal();
  // Consumes pending signals; true when there was at least one.
  bool Drain();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace telmox
