// SPDX-License-Identifier: MIT
#include "host/hostclock.h"

#include <cstdlib>
#include <vector>

namespace telmox {

uint32_t ScaledWait(uint32_t ms, unsigned percent) {
  // Under a second is kept as is; 3000 ms at 50 per cent gives 1500. The 64-bit product keeps
  // large ms from overflowing.
  if (ms < 1000) return ms;
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * percent / 100);
}

unsigned HostWaitPercentFromEnvironment() {
  const char* v = getenv("TELMOX_HOST_WAITS");
  if (!v || !*v) return 100;
  char* end = nullptr;
  const unsigned long p = strtoul(v, &end, 10);
  // Trailing characters or a value over 100 fall back to 100; "0" makes every long wait immediate.
  if (!end || *end != 0 || p > 100) return 100;
  return static_cast<unsigned>(p);
}

void HostClock::CheckEnd() {
  // ending_ keeps onEnd_ from being entered again if onEnd_ itself waits on this clock.
  if (ending_ || !EndPending()) return;
  ending_ = true;
  if (onEnd_) onEnd_();
  ending_ = false;
}

int HostClock::WaitReadable(std::initializer_list<int> fds, uint32_t ms) {
  if (EndPending()) {
    CheckEnd();
    return -1;
  }
  std::vector<int> all(fds);
  // The end request's descriptor goes last. Its index, fds.size(), is reported as -1 below.
  all.push_back(end_ ? end_->fd() : -1);
  const int ready = waiter_.WaitReadable(all, ms == kForever ? kForever : ScaledWait(ms, percent_));
  if (EndPending()) {
    CheckEnd();
    return -1;
  }
  return ready == static_cast<int>(fds.size()) ? -1 : ready;
}

}  // namespace telmox
