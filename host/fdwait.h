// SPDX-License-Identifier: MIT
// FdWaiter: sleeps until one of a few file descriptors is readable (or its peer hung up)
// or a time has passed. Every wait of host mode (for a pipe client, a caller's key, the
// operator's key, a requester, the end of a session instance, an end request) goes
// through it, so host mode wakes only when there is something to do, and tests can put
// a manual clock behind it.
#pragma once
#include <cstdint>
#include <span>

#include "platform/clock.h"

namespace telmox {

class FdWaiter {
 public:
  static constexpr uint32_t kForever = UINT32_MAX;
  virtual ~FdWaiter() = default;
  // Negative entries of fds are left out but keep their place. The index of a ready
  // descriptor; -1 when ms (kForever: no limit) passed first.
  virtual int WaitReadable(std::span<const int> fds, uint32_t ms) = 0;
};

// poll() on the real descriptors; the time limit is kept on clock across interruptions
// by signals.
class PollWaiter : public FdWaiter {
 public:
  explicit PollWaiter(Clock& clock) : clock_(clock) {}
  int WaitReadable(std::span<const int> fds, uint32_t ms) override;

 private:
  Clock& clock_;
};

}  // namespace telmox
