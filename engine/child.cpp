// SPDX-License-Identifier: MIT
#include "engine/child.h"

#include <algorithm>

#include "common/screenpacket.h"
#include "engine/say.h"
#include "platform/clock.h"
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

void ShutDown(EngineState& s, const SessionHooks& hooks) {
  s.link.SetWriteTimeout(0);
  if (hooks.flushKeyboard) hooks.flushKeyboard();
  if (s.screen.screenMode.load() != ScreenLogical && hooks.reRegisterMonitor) hooks.reRegisterMonitor();
  if (s.link.isPipe()) {
    // Let the screen thread send the last picture (the program's final output, a
    // failure message) before the end record, and nothing after it.
    SleepMs(std::min<uint32_t>(2 * s.params.updateDelay + 50, 1000));
    (void)s.link.writeLock.Request(kWaitForever);
    (void)s.link.WriteLocked(kEndOfSession, sizeof kEndOfSession);
    s.link.EndOutput();
    s.link.writeLock.Clear();
  }
  SleepMs(hooks.pollMs);
  if (hooks.closePrinter) hooks.closePrinter();
  if (hooks.stopDosLink) hooks.stopDosLink();
  if (hooks.closeMonitor) hooks.closeMonitor();
  s.link.Close();
  if (hooks.releasePipes) hooks.releasePipes();
  Say("Telmox terminated.");
}

int RunSession(EngineState& s, const SessionHooks& hooks) {
  const std::string block = BuildArgumentBlock(s.params.programName, s.programArgs);
  const std::vector<std::string> argv = ArgBlockToArgv(block);
  SpawnOptions opts;
  opts.controllingTty = hooks.controllingTty;
  opts.extraEnv = hooks.extraEnv;
  pid_t pid = 0;
  const ApiRet r = ExecAsync(s.params.programName, argv, &pid, opts);
  if (Failed(r)) {
    Say("Can not spawn process!");
    Say("Error code: " + std::to_string(static_cast<unsigned>(r)));
    ShutDown(s, hooks);
    return s.exitCode;
  }
  s.childPid.store(pid);
  s.exitCode = 0;
  if (hooks.afterStart) hooks.afterStart();

  ExecResult res;
  if (!s.params.autoSwitchName.empty()) {
    if (hooks.requestTaskList) hooks.requestTaskList();
    bool ended = false;
    for (;;) {  // variant A
      SleepMs(hooks.pollMs);
      if (!ended) {
        const ApiRet w = WaitChild(pid, false, &res);
        ended = w != ApiRet::ChildNotComplete;
      }
      if (s.exitRequested.load()) {
        if (!ended) {
          (void)SendCtrlBreak(pid);
          SleepMs(hooks.pollMs);
          (void)KillProcessTree(pid);
          (void)WaitChild(pid, true, &res);
        }
        break;
      }
      if (ended && s.allowTaskSwitch.load()) break;
    }
  } else {
    for (;;) {  // variant B
      SleepMs(hooks.pollMs);
      if (WaitChild(pid, false, &res) != ApiRet::ChildNotComplete) break;
      if (s.exitRequested.load()) {
        // TerminateSession has killed the tree already; collect it so nothing lingers.
        (void)KillProcessTree(pid);
        (void)WaitChild(pid, true, &res);
        break;
      }
    }
  }
  // Whatever the program left running in its group goes with the session.
  (void)KillProcessTree(pid);
  ShutDown(s, hooks);
  return s.exitCode;
}

}  // namespace telmox
