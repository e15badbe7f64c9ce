// SPDX-License-Identifier: MIT
// RemoteInputThread: waits for the caller's bytes, decodes keys and escape commands,
// injects the keys and carries the commands out. It also supervises the session (the
// inactivity warning, a lost carrier) and runs the key help, status and warning screens,
// which read their answers from the link. It sleeps until a byte comes or something is
// due: the escape time-out, the inactivity limit, or (serial lines with carrier check)
// the next look at DCD.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <stop_token>
#include <vector>

#include "engine/canvas.h"
#include "engine/helpstatus.h"
#include "engine/inject.h"
#include "engine/input.h"
#include "engine/link.h"
#include "engine/messages.h"
#include "engine/params.h"
#include "engine/program.h"
#include "engine/screenstack.h"
#include "engine/servicequeue.h"
#include "engine/termparams.h"
#include "engine/utf8keys.h"
#include "platform/clock.h"

namespace telmox {

// What the input thread works with.
struct RemoteInputParts {
  RemoteLink& link;
  Clock& clock;
  Messages& messages;
  PopupCanvas& canvas;
  ScreenStack& screens;
  ScreenFlags& flags;                  // forceUpdate, binaryMode, antiBlock
  std::function<void()> screenChanged;  // a flag changed: the screen thread looks again
  KeyInjector& injector;
  ServiceQueue& service;
  ProgramControl& program;
  EndRequest& end;
  const std::atomic<bool>& allowTaskSwitch;
  const SessionParams& params;         // read-only settings (status screen, supervision)
  const TerminalParams& terminal;
  // The running program for the status screen; unset: "Telmox".
  std::function<std::string()> runningProgram = nullptr;
};

class RemoteInputThread : public PopupScreenHost {
 public:
  explicit RemoteInputThread(RemoteInputParts parts);

  // The thread body: passes until stop is requested.
  void Run(std::stop_token stop);
  // One pass: supervision, then one byte (or the wait for one) decoded.
  void Pass(std::stop_token stop);

  // One byte from the link, 0 when none came (wait: until one comes, the link is lost
  // or stop is requested).
  uint8_t ReadLinkByte(bool wait);
  // Stops the program, tells the operator, asks the session to end.
  void TerminateSession();

  // PopupScreenHost
  uint8_t EnterPopup() override;
  void LeavePopup(uint8_t savedMode) override;
  uint8_t ReadAnswer() override { return ReadLinkByte(true); }

  // The pauses of TerminateSession (1 s, 5 s, 5 s by default).
  uint32_t breakPauseMs = 1000;
  uint32_t terminatePauseMs = 5000;
  std::function<void()> reRegisterMonitor;
  // The caller's answer to a printer packet (ESC ACK: true, ESC NAK: false).
  std::function<void(bool accepted)> printerAnswer;

 private:
  // The next byte within timeoutMs (-1: no limit); false when none came.
  bool NextByte(uint8_t* b, int timeoutMs);
  // How long the next wait may last: until the escape time-out, the inactivity limit or
  // the next carrier look, whichever is first (-1: nothing is due).
  int DueMs();
  void Decode(uint8_t b);
  void Apply(const DecodedInput& in);
  void Supervise();
  void ShowStatusScreen();
  void SetFlag(std::atomic<bool>& flag, bool value);
  InputTime Now();
  void LinkLost(ApiRet code);
  bool TakePrinterAnswer();

  RemoteInputParts p_;
  RemoteInputDecoder decoder_;
  std::stop_token stop_;
  std::deque<uint8_t> pending_;  // bytes read from the link and not decoded yet
  Utf8Keys utf8Keys_;             // with a UTF-8 terminal: its bytes made characters
  std::vector<ScreenStack::PopupId> popups_;
  uint32_t lastLoopMillis_ = 0;
  bool carrierCheck_ = true;
  bool linkGone_ = false;
  bool reportedLoss_ = false;
};

}  // namespace telmox
