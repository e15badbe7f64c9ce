// SPDX-License-Identifier: MIT
// Host mode: answers callers on one line and runs a session instance for each.
#pragma once
#include <string>

namespace telmox {

// Runs host mode with the configuration file (full path) and a line name ("#HOST" takes
// the line from the configuration file). Returns when host mode ends.
void RunHostMode(const std::string& configFile, const std::string& linkName);

}  // namespace telmox
