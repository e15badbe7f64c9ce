// SPDX-License-Identifier: MIT
// The user's program: the argument block, the asynchronous start in the session, the
// once-a-second supervision (variant A with an automatic switch title, B without) and
// the shut-down in its fixed order.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/state.h"

namespace telmox {

// The argument block: program name, NUL, each argument followed by a blank, NUL, NUL.
// Arguments holding blanks or quotes are quoted so they survive the split back into argv.
std::string BuildArgumentBlock(const std::string& programName, const std::vector<std::string>& args);

// What the shut-down needs from parts outside this file.
struct SessionHooks {
  std::function<void()> flushKeyboard;      // discard pending keyboard input
  std::function<void()> reRegisterMonitor;  // when screenMode is not logical at the end
  std::function<void()> closePrinter;
  std::function<void()> stopDosLink;
  std::function<void()> closeMonitor;
  std::function<void()> requestTaskList;    // with an automatic switch title
  std::function<void()> afterStart;         // once the program runs
  std::function<void()> releasePipes;       // the last step: pipes this engine made
  std::string controllingTty;               // the session console's terminal
  std::vector<std::string> extraEnv;
  uint32_t pollMs = 1000;                   // supervision poll and shut-down pause
};

// Starts the program and supervises it; returns the process exit code after the
// shut-down (the caller writes nothing more and ends the process).
int RunSession(EngineState& s, const SessionHooks& hooks);

// Shut-down steps; used by RunSession and by start-up failures after the link opened.
void ShutDown(EngineState& s, const SessionHooks& hooks);

}  // namespace telmox
