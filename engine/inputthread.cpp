// SPDX-License-Identifier: MIT
#include "engine/inputthread.h"

#include <poll.h>

#include "engine/say.h"
#include "engine/servicethread.h"
#include "engine/supervise.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace telmox {

RemoteInputThread::RemoteInputThread(EngineState& s, PopupCanvas& canvas, KeyInjector& injector)
    : s_(s), canvas_(canvas), injector_(injector), decoder_(SecondsNow()) {
  GlobalLockGuard g(s_.globalLock);
  carrierCheck_ = s_.params.carrierCheck;
}

InputTime RemoteInputThread::Now() const { return InputTime{SecondsNow(), MillisNow()}; }

void RemoteInputThread::Run() {
  for (;;) Pass();
}

void RemoteInputThread::LinkLost(ApiRet code, int) {
  // The caller is gone: tell the operator once, not on every pass.
  if (!reportedLoss_) {
    Say(std::to_string(static_cast<unsigned>(code)));
    reportedLoss_ = true;
  }
  GlobalLockGuard g(s_.globalLock);
  s_.link.alive.store(false);
}

bool RemoteInputThread::ReadStep(uint8_t* b) {
  if (s_.link.isPipe()) {
    size_t avail = 0;
    PipeState state = PipeState::Disconnected;
    const ApiRet r = PeekNmPipe(s_.link.handle(), &avail, &state);
    if (!Failed(r) && avail > 0 && state == PipeState::Connected) {
      (void)s_.link.readLock.Request(kWaitForever);
      size_t got = 0;
      const ApiRet rr = s_.link.Read(b, 1, &got);
      s_.link.readLock.Clear();
      return !Failed(rr) && got == 1;
    }
    if (Failed(r) || state != PipeState::Connected) LinkLost(r, static_cast<int>(state));
    return false;
  }
  (void)s_.link.readLock.Request(kWaitForever);
  size_t got = 0;
  const ApiRet rr = s_.link.Read(b, 1, &got);
  s_.link.readLock.Clear();
  return !Failed(rr) && got == 1;
}

uint8_t RemoteInputThread::ReadLinkByte(bool wait) {
  for (;;) {
    if (s_.link.isPipe()) SleepMs(100);
    uint8_t b = 0;
    if (ReadStep(&b)) return b;
    if (carrierCheck_ && !s_.link.Carrier()) return 0;
    if (!wait) return 0;
  }
}

void RemoteInputThread::Supervise() {
  const uint32_t now = SecondsNow();
  SupervisionSettings settings{s_.params.inactivityTimeout, carrierCheck_};
  const SupervisionVerdict v = CheckSupervision(now, decoder_.lastKeyTime, decoder_.lastLoopTime,
                                                settings, [this] { return s_.link.Carrier(); });
  if (v == SupervisionVerdict::Warn) {
    const bool answered = RunInactivityWarning(canvas_, *this, [this] {
      if (!s_.link.isPipe()) return ReadLinkByte(false) != 0;
      // A pipe read step lasts 100 ms: repeat it for about a second.
      for (int i = 0; i < 10; ++i) {
        uint8_t b;
        SleepMs(100);
        if (ReadStep(&b)) return true;
      }
      return false;
    });
    if (answered)
      decoder_.lastKeyTime = SecondsNow();
    else
      TerminateSession();
  } else if (v == SupervisionVerdict::Terminate) {
    TerminateSession();
  }
  decoder_.lastLoopTime = now;
}

void RemoteInputThread::Pass() {
  Supervise();
  uint8_t b = 0;
  bool have = ReadStep(&b);
  if (!have) {
    const DecodedInput t = decoder_.Timeout(Now());
    if (t.command == InputCommand::ShowKeyHelp) {
      b = ShowKeyHelp(canvas_, decoder_.fkeyMode(), *this);
      have = true;
    }
  }
  if (have) {
    decoder_.lastKeyTime = SecondsNow();
    Decode(b);
  } else if (s_.link.isPipe()) {
    // Poll the pipe at most every 100 ms, but take a byte as soon as it arrives.
    pollfd p{s_.link.handle(), POLLIN, 0};
    if (!s_.link.alive.load() || poll(&p, 1, 100) < 0) SleepMs(100);
  } else {
    SleepMs(100);  // a serial read that fails at once (the line is gone) must not spin
  }
}

void RemoteInputThread::Decode(uint8_t b) {
  Apply(decoder_.Feed(b, Now(), s_.allowTaskSwitch.load()));
}

void RemoteInputThread::Apply(const DecodedInput& in) {
  if (in.hasKey) {
    injector_.Inject(in.press, sizeof(KeyPacket), false);
    injector_.Inject(in.release, sizeof(KeyPacket), false);
  }
  switch (in.command) {
    case InputCommand::None:
      break;
    case InputCommand::ShowKeyHelp:
      Decode(ShowKeyHelp(canvas_, decoder_.fkeyMode(), *this));
      break;
    case InputCommand::RequestService:
      RequestService(s_, in.service);
      break;
    case InputCommand::ShowStatus: {
      StatusValues v;
      v.screenPriority = s_.params.screenPriority;
      v.updateDelay = s_.params.updateDelay;
      v.runningProgram = "Telmox";
      v.allowTaskSwitch = s_.allowTaskSwitch.load();
      v.terminalFile = s_.params.terminalFile;
      v.ansiColours = s_.terminal.ansiColours != 0;
      v.controlChars = s_.terminal.controlChars;
      v.highChars = s_.terminal.highChars;
      v.inactivityTimeout = s_.params.inactivityTimeout;
      v.binaryMode = s_.screen.binaryMode.load();
      v.antiBlock = s_.screen.antiBlock.load();
      v.linkIsPipe = s_.link.isPipe();
      v.carrierCheck = carrierCheck_;
      v.fkeyMode = decoder_.fkeyMode();
      v.printerDevice = s_.params.printerDevice;
      v.printerMode = s_.params.printerMode;
      ShowStatus(canvas_, v, *this);
      break;
    }
    case InputCommand::ToggleBinaryMode: {
      GlobalLockGuard g(s_.globalLock);
      s_.screen.binaryMode.store(NextBinaryMode(s_.screen.binaryMode.load(), s_.link.isPipe()));
      s_.screen.forceUpdate.store(true);
      break;
    }
    case InputCommand::ForceUpdate: {
      GlobalLockGuard g(s_.globalLock);
      s_.screen.forceUpdate.store(true);
      break;
    }
    case InputCommand::LogicalScreen: {
      GlobalLockGuard g(s_.globalLock);
      s_.screen.screenMode.store(ScreenLogical);
      break;
    }
    case InputCommand::CtrlBreak:
      if (const pid_t pid = s_.childPid.load(); pid > 0) (void)SendCtrlBreak(pid);
      break;
    case InputCommand::TerminateSession:
      TerminateSession();
      break;
    case InputCommand::AntiBlockOn: {
      GlobalLockGuard g(s_.globalLock);
      s_.screen.antiBlock.store(true);
      break;
    }
    case InputCommand::AntiBlockOff: {
      GlobalLockGuard g(s_.globalLock);
      s_.screen.antiBlock.store(false);
      break;
    }
    case InputCommand::PrinterAck:
    case InputCommand::PrinterNak:
      s_.printerAckEvent.Clear();
      break;
  }
}

uint8_t RemoteInputThread::EnterPopup() {
  GlobalLockGuard g(s_.globalLock);
  const uint8_t saved = s_.screen.screenMode.load();
  s_.screen.screenMode.store(ScreenPopup);
  return saved;
}

void RemoteInputThread::LeavePopup(uint8_t savedMode) {
  GlobalLockGuard g(s_.globalLock);
  s_.screen.screenMode.store(savedMode);
}

void RemoteInputThread::TerminateSession() {
  if (s_.screen.screenMode.load() != ScreenLogical) {
    s_.screen.screenMode.store(ScreenLogical);
    if (reRegisterMonitor) reRegisterMonitor();
  }
  const pid_t pid = s_.childPid.load();
  if (pid > 0) (void)SendCtrlBreak(pid);
  SleepMs(breakPauseMs);
  if (pid > 0) (void)KillProcessTree(pid);
  Say("");
  Say(kLostCarrierText);
  SleepMs(terminatePauseMs);
  {
    GlobalLockGuard g(s_.globalLock);
    s_.exitRequested.store(true);
  }
  SleepMs(terminatePauseMs);
}

}  // namespace telmox
