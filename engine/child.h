// SPDX-License-Identifier: MIT
// The user's program and the end of the session: the argument block the program is
// started from, and the fixed order of the steps that end a session.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace telmox {

// The argument block: program name, NUL, each argument followed by a blank, NUL, NUL.
// Arguments holding blanks or quotes are quoted so they survive the split back into argv.
std::string BuildArgumentBlock(const std::string& programName, const std::vector<std::string>& args);

// The steps of a session's end; empty ones are skipped.
struct ShutDownSteps {
  std::function<void()> drainPrinter;     // a print job still going out may finish
  std::function<void()> flushKeyboard;    // discard what the operator typed
  std::function<void()> showSession;      // drop pop-ups: the session's screen is shown
  std::function<void()> stopInput;        // no more caller keys or commands
  std::function<void()> stopPrinter;      // no more printer packets
  std::function<void()> stopService;      // service screens and transfers end
  std::function<void()> stopLinkLoan;     // a borrowed link is given back
  std::function<void()> stopKeyboard;     // no more operator keys
  std::function<void()> drainProgram;     // the program's last output reaches the screen
  std::function<void()> lastPicture;      // the screen thread stops after a last round
  std::function<void()> endRecord;        // pipe links: the end-of-session record
  std::function<void()> closePrinter;
  std::function<void()> stopDosLink;
  std::function<void()> closeMonitor;
  std::function<void()> closeLink;
  std::function<void()> releasePipes;     // pipe names this session made
  std::function<void()> sayTerminated;    // "Telmox terminated."
};

// Runs the steps in their fixed order.
void ShutDown(const ShutDownSteps& steps);

}  // namespace telmox
