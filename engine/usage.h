// SPDX-License-Identifier: MIT
// The command-line help shown for an invalid option.
#pragma once

namespace telmox {

// Prints the usage text on standard output; false when it could not be written.
bool ShowCommandLineHelp();

}  // namespace telmox
