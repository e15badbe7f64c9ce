// SPDX-License-Identifier: MIT
// SessionRuntime: the running parts of a session around the user's program: the
// console it runs in, the operator's terminal, the keyboard monitor and key injector,
// the pop-up canvas, and the worker threads. Built once by the start-up; lives until
// the process ends.
#pragma once
#include <memory>

#include "engine/canvas.h"
#include "engine/child.h"
#include "engine/inject.h"
#include "engine/inputthread.h"
#include "engine/linkloan.h"
#include "engine/screenthread.h"
#include "engine/servicethread.h"
#include "engine/state.h"
#include "platform/console.h"
#include "platform/kbdmonitor.h"

namespace telmox {

class SessionRuntime {
 public:
  explicit SessionRuntime(EngineState& s) : s_(s) {}

  // The session console; engine messages go into it from now on.
  bool OpenConsole();
  // The keyboard monitor between the operator's terminal and the console.
  bool RegisterMonitor();
  // Creates and releases the worker threads.
  void StartThreads();
  // What RunSession needs to start the program in the console and shut down.
  SessionHooks Hooks();
  // Puts the operator's terminal back.
  void RestoreTerminal();

  Console& console() { return console_; }

 private:
  EngineState& s_;
  Console console_;
  bool consoleOpen_ = false;
  LocalTerminal local_;
  KeyboardMonitor monitor_;
  PopupCanvas canvas_;
  std::unique_ptr<KeyInjector> injector_;
  std::unique_ptr<RemoteInputThread> input_;
  std::unique_ptr<EngineScreenSources> sources_;
  std::unique_ptr<ServiceThread> service_;
  std::unique_ptr<LinkLoan> loan_;
};

}  // namespace telmox
