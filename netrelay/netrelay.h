// SPDX-License-Identifier: MIT
// The netrelay program: connects to the pipe of TELMOX.CFG (starting host mode in the
// background when nobody serves it), identifies itself where the configuration has a
// user for that, relays between the user's terminal and the engine until the session
// ends, and leaves the terminal as it found it.
#pragma once

namespace telmox {

// Exit codes of netrelay; a signal that ends it gives 128 + the signal number.
enum NetRelayExit : int {
  kExitSessionEnded = 0,   // the engine ended the session
  kExitStartFailed = 1,    // no configuration, engine not started, no connection
  kExitLinkLost = 2,       // the pipe failed before the session's end
  kExitTerminalClosed = 3, // the user's terminal went away
};

int RunNetRelay(int argc, const char* const* argv);

}  // namespace telmox
