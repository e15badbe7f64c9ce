// SPDX-License-Identifier: MIT
#include "host/hostclock.h"

#include <algorithm>
#include <cstdlib>

namespace telmox {

uint32_t ScaledWait(uint32_t ms, unsigned percent) {
  if (ms < 1000) return ms;
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * percent / 100);
}

unsigned HostWaitPercentFromEnvironment() {
  const char* v = getenv("TELMOX_HOST_WAITS");
  if (!v || !*v) return 100;
  char* end = nullptr;
  const unsigned long p = strtoul(v, &end, 10);
  if (!end || *end != 0 || p > 100) return 100;
  return static_cast<unsigned>(p);
}

void HostClock::CheckEnd() {
  if (ending_ || !endRequested_ || !endRequested_()) return;
  ending_ = true;
  if (onEnd_) onEnd_();
  ending_ = false;
}

void HostClock::Sleep(uint32_t ms) {
  uint32_t left = ScaledWait(ms, percent_);
  if (endRequested_ && endRequested_()) {
    CheckEnd();
    return;
  }
  if (left == 0) {
    base_.Sleep(0);
    return;
  }
  while (left > 0) {
    const uint32_t slice = std::min(left, kSliceMs);
    base_.Sleep(slice);
    left -= slice;
    if (endRequested_ && endRequested_()) {
      CheckEnd();
      return;
    }
  }
}

}  // namespace telmox
