// SPDX-License-Identifier: MIT
// The status viewer's model: what the StatusMessage records of one transfer say so
// far (protocol, file, size, bytes done, action) and the few terminal lines that show
// it with a progress bar and the rate. Pure; xferview_main.cpp reads and draws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/status_channel.h"

namespace telmox {

struct XferViewState {
  std::string protocol;
  std::string fileName;
  std::string action;
  uint32_t size = 0;
  uint32_t done = 0;
  uint32_t fileStartMs = 0;  // when the current file began, for the rate
  bool finished = false;
};

// Takes in one record received at nowMs (milliseconds of any monotonic clock).
void ApplyStatus(XferViewState& s, const StatusMessage& m, uint32_t nowMs);

// The display: protocol, file, progress bar with bytes done of size, rate, action.
std::vector<std::string> RenderStatus(const XferViewState& s, uint32_t nowMs, size_t width);

}  // namespace telmox
