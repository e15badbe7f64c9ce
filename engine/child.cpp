// SPDX-License-Identifier: MIT
#include "engine/child.h"

#include "platform/process.h"

namespace telmox {

std::string BuildArgumentBlock(const std::string& programName, const std::vector<std::string>& args) {
  std::string block = programName;
  block += '\0';
  for (const auto& a : args) {
    block += QuoteArg(a);
    block += ' ';
  }
  block += '\0';
  block += '\0';
  return block;
}

void ShutDown(const ShutDownSteps& s) {
  // A print job still going out first, while the caller's answers can still come in;
  // then input, so nothing new starts; the screen last of the threads, so the caller
  // gets the program's final output; the link closes after the end record.
  for (const auto* step : {&s.drainPrinter, &s.flushKeyboard, &s.showSession, &s.stopInput,
                           &s.stopPrinter, &s.stopService,
                           &s.stopLinkLoan, &s.stopKeyboard, &s.drainProgram, &s.lastPicture,
                           &s.endRecord, &s.closePrinter, &s.stopDosLink, &s.closeMonitor,
                           &s.closeLink, &s.releasePipes, &s.sayTerminated}) {
    if (*step) (*step)();
  }
}

}  // namespace telmox
