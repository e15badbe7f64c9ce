// SPDX-License-Identifier: MIT
#include "host/fdwait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace telmox {

int PollWaiter::WaitReadable(std::span<const int> fds, uint32_t ms) {
  std::vector<pollfd> p;
  p.reserve(fds.size());
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});  // poll() skips negative fds
  const uint32_t start = clock_.Millis();
  for (;;) {
    int timeout = -1;
    if (ms != kForever) {
      const uint32_t spent = clock_.Millis() - start;
      timeout = static_cast<int>(std::min<uint32_t>(spent >= ms ? 0 : ms - spent, INT_MAX));
    }
    const int n = poll(p.data(), p.size(), timeout);
    if (n > 0) {
      for (size_t i = 0; i < p.size(); ++i)
        if (p[i].revents != 0) return static_cast<int>(i);
    }
    // A signal ends poll() early: wait on for the rest of the time.
    if (n == 0 || errno != EINTR) return -1;
  }
}

}  // namespace telmox
