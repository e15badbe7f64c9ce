// SPDX-License-Identifier: MIT
// Service request codes: what the ServiceThread is asked to show (serviceRequest).
// Written by the remote input decoder, the start-up and the screen capture; mapped from
// the service menu's choice.
#pragma once
#include <cstdint>

namespace telmox {

enum ServiceRequest : uint8_t {
  RequestChat = 0,
  RequestServiceMenu = 1,
  RequestSendFiles = 2,
  RequestReceiveFiles = 3,
  RequestTaskList = 4,
  RequestNone = 5,
};

}  // namespace telmox
