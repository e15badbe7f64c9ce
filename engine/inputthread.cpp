// SPDX-License-Identifier: MIT
#include "engine/inputthread.h"

#include <algorithm>

#include "common/printerpacket.h"
#include "engine/supervise.h"

namespace telmox {
namespace {

// While an Esc waits for its command byte, the escape time-out is looked at this often
// (the decoder counts it in whole seconds).
constexpr int kEscapeLookMs = 250;
// A serial line with carrier check: how often DCD is looked at.
constexpr int kCarrierLookMs = 1000;
constexpr size_t kReadChunk = 256;

}  // namespace

RemoteInputThread::RemoteInputThread(RemoteInputParts parts)
    : p_(std::move(parts)), decoder_(p_.clock.Seconds()) {
  carrierCheck_ = p_.params.carrierCheck;
  lastLoopMillis_ = p_.clock.Millis();
}

InputTime RemoteInputThread::Now() { return InputTime{p_.clock.Seconds(), p_.clock.Millis()}; }

void RemoteInputThread::Run(std::stop_token stop) {
  while (!stop.stop_requested()) Pass(stop);
}

void RemoteInputThread::LinkLost(ApiRet code) {
  linkGone_ = true;
  if (!p_.link.isPipe()) return;  // a serial line's carrier is its DCD
  // The caller is gone: tell the operator once.
  if (!reportedLoss_) {
    p_.messages.Say(std::to_string(static_cast<unsigned>(code)));
    reportedLoss_ = true;
  }
  p_.link.alive.store(false);
}

int RemoteInputThread::DueMs() {
  int64_t due = -1;
  const auto sooner = [&due](int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    if (due < 0 || ms < due) due = ms;
  };
  if (decoder_.escPending()) sooner(kEscapeLookMs);
  if (const uint32_t limit = p_.params.inactivityTimeout; limit != 0) {
    // Over the limit once more than limit seconds have passed since the last key.
    const int64_t left = static_cast<int64_t>(decoder_.lastKeyTime) + limit + 1 -
                         static_cast<int64_t>(p_.clock.Seconds());
    sooner(left * 1000);
  }
  if (carrierCheck_ && !p_.link.isPipe()) sooner(kCarrierLookMs);
  return static_cast<int>(std::min<int64_t>(due, 24 * 3600 * 1000));
}

bool RemoteInputThread::NextByte(uint8_t* b, int timeoutMs) {
  if (!pending_.empty()) {
    *b = pending_.front();
    pending_.pop_front();
    return true;
  }
  if (linkGone_) {
    // Nothing will come: wait only for what is due, or for the end.
    (void)p_.clock.SleepUnlessStopped(timeoutMs < 0 ? 24 * 3600 * 1000 : static_cast<uint32_t>(timeoutMs), stop_);
    return false;
  }
  switch (p_.link.WaitInput(timeoutMs, stop_)) {
    case LinkWait::Timeout:
    case LinkWait::Stopped:
      return false;
    case LinkWait::Gone:
      LinkLost(ApiRet::Ok);
      return false;
    case LinkWait::Input:
      break;
  }
  // A transfer or a borrower may own the link's input; wait until they give it back.
  if (!p_.link.readLock.Lock(stop_)) return false;
  // The input seen may have been a transfer's, taken while it held the link: read only
  // what is still there, so a blocking read never waits for the caller's next key.
  const LinkWait still = p_.link.WaitInput(0, stop_);
  if (still != LinkWait::Input) {
    p_.link.readLock.Unlock();
    if (still == LinkWait::Gone) LinkLost(ApiRet::Ok);
    return false;
  }
  uint8_t buf[kReadChunk];
  size_t got = 0;
  const ApiRet r = p_.link.Read(buf, sizeof buf, &got);
  p_.link.readLock.Unlock();
  if (Failed(r) || got == 0) {
    LinkLost(r);
    return false;
  }
  if (p_.terminal.utf8 != 0) {
    // A UTF-8 terminal types its characters in several bytes: each goes on as one.
    for (size_t i = 0; i < got; ++i) {
      uint8_t chars[Utf8Keys::kMaxOut];
      const size_t n = utf8Keys_.Feed(buf[i], chars);
      pending_.insert(pending_.end(), chars, chars + n);
    }
    if (pending_.empty()) return false;  // only the start of a character so far
  } else {
    pending_.insert(pending_.end(), buf, buf + got);
  }
  *b = pending_.front();
  pending_.pop_front();
  return true;
}

// A printer answer (ESC ACK or ESC NAK, which the caller sends in one piece) that
// arrives while a screen waits for its key is handed on, not taken as the key.
bool RemoteInputThread::TakePrinterAnswer() {
  if (!printerAnswer || pending_.empty()) return false;
  const uint8_t next = pending_.front();
  if (next != kPrinterAck[1] && next != kPrinterNak[1]) return false;
  pending_.pop_front();
  printerAnswer(next == kPrinterAck[1]);
  return true;
}

uint8_t RemoteInputThread::ReadLinkByte(bool wait) {
  for (;;) {
    uint8_t b = 0;
    if (NextByte(&b, wait ? -1 : 0)) {
      if (b == kPrinterAck[0] && TakePrinterAnswer()) continue;
      return b;
    }
    if (!wait || stop_.stop_requested()) return 0;
    if (linkGone_ || (carrierCheck_ && !p_.link.Carrier())) return 0;
  }
}

void RemoteInputThread::Supervise() {
  const uint32_t now = p_.clock.Seconds();
  // The wall clock as it would read had nobody set it since the last pass: a real jump
  // differs from it, a long quiet wait does not.
  const uint32_t expected = decoder_.lastLoopTime + (p_.clock.Millis() - lastLoopMillis_) / 1000;
  SupervisionSettings settings{p_.params.inactivityTimeout, carrierCheck_};
  const SupervisionVerdict v = CheckSupervision(now, decoder_.lastKeyTime, expected, settings,
                                                [this] { return p_.link.Carrier(); });
  if (v == SupervisionVerdict::Warn) {
    const bool answered = RunInactivityWarning(p_.canvas, *this, [this] {
      uint8_t b;
      return NextByte(&b, 1000);  // the byte itself is discarded
    });
    if (stop_.stop_requested()) return;
    if (answered)
      decoder_.lastKeyTime = p_.clock.Seconds();
    else
      TerminateSession();
  } else if (v == SupervisionVerdict::Terminate) {
    TerminateSession();
  }
  decoder_.lastLoopTime = p_.clock.Seconds();
  lastLoopMillis_ = p_.clock.Millis();
}

void RemoteInputThread::Pass(std::stop_token stop) {
  stop_ = stop;
  if (p_.end.Requested()) {
    // The session is ending: nothing more to read, only the stop to wait for.
    (void)p_.clock.SleepUnlessStopped(24 * 3600 * 1000, stop_);
    return;
  }
  Supervise();
  if (stop_.stop_requested() || p_.end.Requested()) return;
  uint8_t b = 0;
  bool have = NextByte(&b, DueMs());
  if (!have && !stop_.stop_requested()) {
    const DecodedInput t = decoder_.Timeout(Now());
    if (t.command == InputCommand::ShowKeyHelp) {
      b = ShowKeyHelp(p_.canvas, decoder_.fkeyMode(), *this, p_.allowTaskSwitch.load());
      have = true;
    }
  }
  if (have && !stop_.stop_requested()) {
    decoder_.lastKeyTime = p_.clock.Seconds();
    Decode(b);
  }
}

void RemoteInputThread::Decode(uint8_t b) {
  Apply(decoder_.Feed(b, Now(), p_.allowTaskSwitch.load()));
}

void RemoteInputThread::SetFlag(std::atomic<bool>& flag, bool value) {
  flag.store(value);
  if (p_.screenChanged) p_.screenChanged();
}

void RemoteInputThread::ShowStatusScreen() {
  StatusValues v;
  v.screenPriority = p_.params.screenPriority;
  v.updateDelay = p_.params.updateDelay;
  v.runningProgram = p_.runningProgram ? p_.runningProgram() : "Telmox";
  v.allowTaskSwitch = p_.allowTaskSwitch.load();
  v.terminalFile = p_.params.terminalFile;
  v.ansiColours = p_.terminal.ansiColours != 0;
  v.controlChars = p_.terminal.controlChars;
  v.highChars = p_.terminal.highChars;
  v.utf8 = p_.terminal.utf8 != 0;
  v.inactivityTimeout = p_.params.inactivityTimeout;
  v.binaryMode = p_.flags.binaryMode.load();
  v.antiBlock = p_.flags.antiBlock.load();
  v.linkIsPipe = p_.link.isPipe();
  v.carrierCheck = carrierCheck_;
  v.fkeyMode = decoder_.fkeyMode();
  v.printerDevice = p_.params.printerDevice;
  v.printerMode = p_.params.printerMode;
  ShowStatus(p_.canvas, v, *this);
}

void RemoteInputThread::Apply(const DecodedInput& in) {
  if (in.hasKey) {
    p_.injector.Inject(in.press, sizeof(KeyPacket), false);
    p_.injector.Inject(in.release, sizeof(KeyPacket), false);
  }
  switch (in.command) {
    case InputCommand::None:
      break;
    case InputCommand::ShowKeyHelp:
      Decode(ShowKeyHelp(p_.canvas, decoder_.fkeyMode(), *this, p_.allowTaskSwitch.load()));
      break;
    case InputCommand::RequestService:
      p_.service.Post(in.service);
      break;
    case InputCommand::ShowStatus:
      ShowStatusScreen();
      break;
    case InputCommand::ToggleBinaryMode:
      SetFlag(p_.flags.binaryMode, NextBinaryMode(p_.flags.binaryMode.load(), p_.link.isPipe()));
      SetFlag(p_.flags.forceUpdate, true);
      break;
    case InputCommand::ForceUpdate:
      SetFlag(p_.flags.forceUpdate, true);
      break;
    case InputCommand::LogicalScreen:
      // Between the session and the followed console; a console that is no longer in the
      // foreground brings up the task list.
      p_.screens.ToggleBase();
      break;
    case InputCommand::CtrlBreak:
      p_.program.Break();
      break;
    case InputCommand::TerminateSession:
      TerminateSession();
      break;
    case InputCommand::AntiBlockOn:
      SetFlag(p_.flags.antiBlock, true);
      break;
    case InputCommand::AntiBlockOff:
      SetFlag(p_.flags.antiBlock, false);
      break;
    case InputCommand::PrinterAck:
    case InputCommand::PrinterNak:
      if (printerAnswer) printerAnswer(in.command == InputCommand::PrinterAck);
      break;
  }
}

uint8_t RemoteInputThread::EnterPopup() {
  const uint8_t shown = p_.screens.Top();
  popups_.push_back(p_.screens.PushPopup());
  return shown;
}

void RemoteInputThread::LeavePopup(uint8_t) {
  if (popups_.empty()) return;
  p_.screens.Pop(popups_.back());
  popups_.pop_back();
}

void RemoteInputThread::TerminateSession() {
  if (p_.screens.Top() != ScreenLogical) {
    p_.screens.ShowSession();
    popups_.clear();
    if (reRegisterMonitor) reRegisterMonitor();
  }
  p_.program.Break();
  (void)p_.clock.SleepUnlessStopped(breakPauseMs, stop_);
  p_.program.KillTree();
  p_.messages.Say("");
  p_.messages.Say(kLostCarrierText);
  // The operator reads the message before the session ends.
  (void)p_.clock.SleepUnlessStopped(terminatePauseMs, stop_);
  p_.end.Request();
}

}  // namespace telmox
