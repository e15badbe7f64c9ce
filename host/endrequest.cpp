// SPDX-License-Identifier: MIT
#include "host/endrequest.h"

namespace telmox {

EndRequest& HostEndRequest() {
  static EndRequest request;
  return request;
}

}  // namespace telmox
