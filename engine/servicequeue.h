// SPDX-License-Identifier: MIT
// ServiceQueue: the hand-off of service requests (service menu, transfers, chat, task
// list) from the threads that ask for them to the service thread. One request waits at a
// time; a newer one replaces it. The asker waits until the service thread has taken the
// request and is ready for keys, so keys typed right after the request reach its screen.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

#include "engine/servicerequest.h"

namespace telmox {

class ServiceQueue {
 public:
  // Posts code and waits at most waitMs until the service thread has taken it.
  void Post(ServiceRequest code, uint32_t waitMs = 10000);
  // The next request; nullopt when stop was requested first.
  std::optional<ServiceRequest> Take(std::stop_token stop);
  // The service thread has set up for the request it took: the poster may go on.
  void Taken();
  bool pending() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<ServiceRequest> pending_;
  uint64_t posted_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace telmox
