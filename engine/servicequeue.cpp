// SPDX-License-Identifier: MIT
#include "engine/servicequeue.h"

#include <chrono>

namespace telmox {

// Each post gets its own serial. The wait ends once Taken has recorded that serial or a later one,
// so a newer post that replaced this one also releases this caller. Otherwise it ends when waitMs
// runs out.
void ServiceQueue::Post(ServiceRequest code, uint32_t waitMs) {
  std::unique_lock<std::mutex> l(mu_);
  pending_ = code;
  const uint64_t mine = ++posted_;
  cv_.notify_all();
  cv_.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return taken_ >= mine; });
}

std::optional<ServiceRequest> ServiceQueue::Take(std::stop_token stop) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait(l, stop, [this] { return pending_.has_value(); })) return std::nullopt;
  const ServiceRequest code = *pending_;
  pending_.reset();
  return code;
}

void ServiceQueue::Taken() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Releases every poster so far, including those whose requests were replaced.
    taken_ = posted_;
  }
  cv_.notify_all();
}

bool ServiceQueue::pending() const {
  std::lock_guard<std::mutex> l(mu_);
  return pending_.has_value();
}

}  // namespace telmox
