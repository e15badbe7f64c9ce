// SPDX-License-Identifier: MIT
// NetRelayOptions: netrelay's command line: -k KEY (the command key, Ctrl-] unless
// told; "esc" for Esc as the command prefix), -E (Esc doubling, with Esc as the prefix),
// --print-dir DIR (print jobs as files instead of through the terminal) and --help.
// Other arguments are ignored, as they always were.
#pragma once
#include <string>
#include <string_view>

namespace telmox {

struct NetRelayOptions {
  bool doubleEsc = false;
  int commandKey = 0x1D;  // Ctrl-]; -1: Esc is the command prefix
  std::string printDir;  // empty: print through the terminal
  bool help = false;
  bool version = false;
  std::string invalid;  // what is wrong with the command line ("" when nothing)
};

NetRelayOptions ParseNetRelayOptions(int argc, const char* const* argv);

// A command key as written ("^]", "ctrl-]", "C-x", "0x1d"; "esc" or "none" for Esc as
// the prefix): the control character, -1 for Esc; false when it is not one.
bool ParseCommandKey(std::string_view text, int* key);
// How the user presses it: "Ctrl-]", or "Esc".
std::string CommandKeyName(int key);

// The text of --help.
const char* NetRelayUsage();

}  // namespace telmox
