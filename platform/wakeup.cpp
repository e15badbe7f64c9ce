// SPDX-License-Identifier: MIT
#include "platform/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace telmox {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) abort();  // no eventfd means no way to wake threads: nothing can work
}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

bool WakeEvent::Drain() {
  uint64_t v = 0;
  return ::read(fd_, &v, sizeof v) == static_cast<ssize_t>(sizeof v) && v > 0;
}

}  // namespace telmox
