// SPDX-License-Identifier: MIT
// Host mode: answers callers on one line and runs a session instance for each. The driver
// reads the host line, shows the configuration, prepares the line and then loops: wait for
// and log on a caller, run the session instance, tidy up, wait again.
#pragma once
#include <string>
#include <vector>

#include "host/config.h"

namespace telmox {

// Exit codes of host mode: it ended (Esc from the operator, an end signal, the one caller
// of an adopted line has gone), or it could not start (configuration file or line not
// usable). A script can tell the two apart.
inline constexpr int kHostExitEnded = 1;
inline constexpr int kHostExitNotStarted = 3;

// Runs host mode with the configuration file (full path) and a line name ("#HOST" takes
// the line from the configuration file). Returns kHostExitNotStarted when host mode could
// not start; ends the program itself with kHostExitEnded after an adopted line's caller,
// on Esc from the operator, or on an end signal.
int RunHostMode(const std::string& configFile, const std::string& linkName);

// The host line as host mode serves it: a network-server line (type N) becomes a local
// pipe that the server program is started for, and a line named on the command line
// replaces the configured one.
struct HostSetup {
  HostConfig cfg;
  std::string serverProgram;    // empty: none
  std::string serverArguments;
};
HostSetup PrepareHostSetup(HostConfig cfg, const std::string& lineOverride, unsigned screenGroup);

// The lines of the configuration window, label and value each.
std::vector<std::string> ConfigurationLines(const HostConfig& cfg, bool debugMode);

}  // namespace telmox
