// SPDX-License-Identifier: MIT
// RemoteInputThread: reads the caller's bytes one at a time, runs the supervision check
// before every read, decodes keys and escape commands, injects the keys and applies the
// commands to the shared state. It also runs the key help, status and inactivity
// screens, which read their answers with ReadLinkByte.
#pragma once
#include <atomic>
#include <functional>

#include "engine/canvas.h"
#include "engine/helpstatus.h"
#include "engine/inject.h"
#include "engine/input.h"
#include "engine/state.h"

namespace telmox {

class RemoteInputThread : public PopupScreenHost {
 public:
  RemoteInputThread(EngineState& s, PopupCanvas& canvas, KeyInjector& injector);

  // The thread body: never returns.
  void Run();
  // One loop pass: supervision check, read step, decode.
  void Pass();

  // ReadLinkByte: one byte from the link, 0 when none came (wait: until one comes or the
  // carrier is gone).
  uint8_t ReadLinkByte(bool wait);
  // TerminateSession: stops the program, tells the operator, asks the engine to end.
  void TerminateSession();

  // PopupScreenHost
  uint8_t EnterPopup() override;
  void LeavePopup(uint8_t savedMode) override;
  uint8_t ReadAnswer() override { return ReadLinkByte(true); }

  // The pauses of TerminateSession (1 s, 5 s, 5 s by default).
  uint32_t breakPauseMs = 1000;
  uint32_t terminatePauseMs = 5000;
  std::function<void()> reRegisterMonitor;

 private:
  // A byte from the link without blocking longer than a read step; false when none.
  bool ReadStep(uint8_t* b);
  void Decode(uint8_t b);
  void Apply(const DecodedInput& in);
  void Supervise();
  InputTime Now() const;
  void LinkLost(ApiRet code, int state);

  EngineState& s_;
  PopupCanvas& canvas_;
  KeyInjector& injector_;
  RemoteInputDecoder decoder_;
  bool carrierCheck_ = true;
  bool reportedLoss_ = false;
};

}  // namespace telmox
