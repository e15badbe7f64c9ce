// SPDX-License-Identifier: MIT
// The welcome file: a text file sent to every caller once the connection stands. Its
// lines may end in LF (as Linux editors write them) or CR LF; the caller's terminal gets
// CR LF for both.
#pragma once
#include <string>
#include <string_view>

#include "host/callerline.h"

namespace telmox {

// Appends block to out with every LF that does not follow a CR made CR LF (CR LF, and a
// CR alone, stay). *lastWasCr carries whether the previous block ended in CR, so a CR LF
// split between two blocks stays as it is. Pure.
void AppendWithCrLf(std::string_view block, bool* lastWasCr, std::string& out);

// Sends a text file to the line without echo, in blocks of 1024 bytes, its line ends as
// CR LF. The file is looked for in the current directory and then along DPATH; a missing
// file sends nothing.
void SendWelcomeFile(CallerLine& line, const std::string& fileName);

}  // namespace telmox
