// SPDX-License-Identifier: MIT
// NetRelayOptions: netrelay's command line: -E (Esc doubling), --print-dir DIR (print
// jobs as files instead of through the terminal) and --help. Other arguments are
// ignored, as they always were.
#pragma once
#include <string>

namespace telmox {

struct NetRelayOptions {
  bool doubleEsc = false;
  std::string printDir;  // empty: print through the terminal
  bool help = false;
  bool version = false;
  bool invalid = false;  // --print-dir without a folder
};

NetRelayOptions ParseNetRelayOptions(int argc, const char* const* argv);

// The text of --help.
const char* NetRelayUsage();

}  // namespace telmox
