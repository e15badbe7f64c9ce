// SPDX-License-Identifier: MIT
// Session: one running session, owning everything it needs: its settings and shared
// parts (EngineState), its messages, the console its program runs in, the operator's
// terminal and keyboard monitor, the pop-up canvas and screen stack, and its threads
// (printer, console pump, remote input, screen, keyboard monitor, link loan, service). Each
// thread gets only the parts it uses. At the end every thread is stopped and joined in
// a fixed order; nothing outlives the Session, so several can run in one process.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "engine/canvas.h"
#include "engine/chat.h"
#include "engine/child.h"
#include "engine/doslink.h"
#include "engine/inject.h"
#include "engine/inputthread.h"
#include "engine/linkloan.h"
#include "engine/messages.h"
#include "engine/printer.h"
#include "engine/screen_physical.h"
#include "engine/screenstack.h"
#include "engine/screenthread.h"
#include "engine/servicethread.h"
#include "engine/tasklist.h"
#include "engine/state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/kbdmonitor.h"
#include "platform/localprinter.h"
#include "platform/printerdevice.h"
#include "platform/rawconsole.h"
#include "platform/vconsole.h"

namespace telmox {

class Session {
 public:
  explicit Session(Clock& clock);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  EngineState& state() { return s_; }
  Messages& messages() { return messages_; }
  Clock& clock() { return clock_; }
  Console& console() { return console_; }

  // The session console; engine messages go into it from now on. With
  // useOperatorTerminal, a terminal on standard input/output shows the session and its
  // keys reach the program.
  bool OpenConsole(bool useOperatorTerminal);
  // The keyboard monitor between the operator's terminal and the console.
  bool RegisterMonitor();
  // Starts the threads (the printer's first, when printing goes to the caller).
  void StartThreads();
  // Starts the program, waits for its end (or the end request) and ends the session;
  // returns the exit code.
  int RunProgram();
  // Ends the session the normal way (safe from a signal handler).
  void RequestEnd() { s_.end.Request(); }
  // The session's end after the link was opened (also for start-up failures).
  void ShutDownSession();
  // Puts the operator's terminal back.
  void RestoreTerminal();
  // The machine's consoles the task list offers (before StartThreads; tests give fakes).
  // Fake consoles have no DOS sessions unless a driver for them is given as well.
  void UseConsoles(VirtualConsoles& consoles) {
    consoles_ = &consoles;
    dosDriver_ = nullptr;
  }
  void UseDosDriver(DosSessionDriver& driver) { dosDriver_ = &driver; }

 private:
  void WaitForProgram(pid_t pid);
  void SwitchedAway();
  void StartPrinter();
  void StartDosLink();
  void PumpLoop(std::stop_token stop);
  void MonitorLoop(std::stop_token stop);
  void DrainProgram();
  void StopThreads();

  Clock& clock_;
  Messages messages_;
  EngineState s_;
  Console console_;
  bool consoleOpen_ = false;
  LocalTerminal local_;
  KeyboardMonitor monitor_;
  bool monitorOpen_ = false;
  PopupCanvas canvas_;
  ScreenChanges changes_{clock_};
  ScreenStack screens_;
  std::stop_source sessionStop_;  // the service screens' key reads give up on it
  std::unique_ptr<KeyInjector> injector_;
  std::unique_ptr<RemoteInputThread> input_;
  std::unique_ptr<EngineScreenSources> sources_;
  std::unique_ptr<ScreenThread> screen_;
  std::unique_ptr<ServiceThread> service_;
  std::unique_ptr<LinkLoan> loan_;
  bool loanOpen_ = false;
  LinuxVirtualConsoles realConsoles_;
  VirtualConsoles* consoles_ = &realConsoles_;
  LinuxRawConsoles rawConsoles_;
  DosSessionDriver* dosDriver_ = &rawConsoles_;  // which consoles the DOS link serves
  std::unique_ptr<DosLink> dosLink_;              // absent where it cannot run
  std::unique_ptr<ConsolePhysicalScreen> physical_;
  std::unique_ptr<TaskList> taskList_;
  LocalOperatorScreen operatorScreen_;
  std::unique_ptr<Chat> chat_;
  PrinterDevice printerDevice_;
  std::unique_ptr<LocalPrinter> localPrinter_;
  PrinterAnswer printerAnswer_;
  std::unique_ptr<PrinterThread> printer_;
  std::string printerPath_;       // the device's full path, for the program (TELMOX_PRINTER)
  uint32_t printerDrainMs_ = 0;   // how long the end waits for a silent caller

  WakeEvent monitorWake_;
  WakeEvent pumpWake_;
  std::mutex pumpMu_;
  std::condition_variable pumpCv_;
  bool pumpEnded_ = false;

  // Joined in StopThreads in this order; each one's parts outlive it.
  std::jthread inputThread_;
  std::jthread printerThread_;
  std::jthread serviceThread_;
  std::jthread loanThread_;
  std::jthread monitorThread_;
  std::jthread pumpThread_;
  std::jthread screenThread_;
  bool threadsStarted_ = false;
};

}  // namespace telmox
