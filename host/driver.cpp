// SPDX-License-Identifier: MIT
#include "host/driver.h"

#include <cstdio>

namespace telmox {

void RunHostMode(const std::string& configFile, const std::string& linkName) {
  std::printf("Host mode is not available in this build (configuration %s, line %s).\n",
              configFile.c_str(), linkName.c_str());
  std::fflush(stdout);
}

}  // namespace telmox
