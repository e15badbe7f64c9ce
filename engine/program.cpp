// SPDX-License-Identifier: MIT
#include "engine/program.h"

#include "platform/process.h"

namespace telmox {

void RunningProgram::Break() {
  // A pid of 0 or less, as before Set, sends nothing. The result of the call is ignored.
  if (const pid_t pid = pid_.load(); pid > 0) (void)SendCtrlBreak(pid);
}

void RunningProgram::KillTree() {
  if (const pid_t pid = pid_.load(); pid > 0) (void)KillProcessTree(pid);
}

}  // namespace telmox
