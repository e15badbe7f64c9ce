// SPDX-License-Identifier: MIT
#include "engine/session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/screenpacket.h"
#include "host/eventlog.h"
#include "platform/account.h"
#include "platform/file.h"
#include "platform/foreground.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/processname.h"
#include "platform/thread.h"

namespace telmox {
namespace {

// How long the end waits for the program's last output to reach the console (the
// program's descendants may keep the terminal open; they were killed, but a process
// stuck in the kernel can hold it a while).
constexpr auto kDrainLimit = std::chrono::milliseconds(500);
// How long what is left of the session gets to end after SIGHUP and SIGTERM.
constexpr uint32_t kSessionEndGraceMs = 500;

// At the end, how long a print job still going out may wait for the caller's next
// answer (TELMOX_PRINT_DRAIN_MS), and for how many such waits in all.
constexpr uint32_t kPrinterDrainMs = 3000;
constexpr uint32_t kPrinterDrainRounds = 10;
constexpr char kPrinterVariable[] = "TELMOX_PRINTER";
// How long "DOS Keyboard emulation not available!" stays before the session goes on (at
// most the message pause).
constexpr uint32_t kDosLinkMessageMs = 1000;
// Characters of the running program the status screen shows.
constexpr size_t kRunningProgramLength = 56;

// How long a service message or a transfer's summary stays up without a key.
uint32_t MessageTimeFromEnvironment(uint32_t standard) {
  const char* v = getenv("TELMOX_MESSAGE_MS");
  if (!v || !*v) return standard;
  char* end = nullptr;
  const unsigned long ms = strtoul(v, &end, 10);
  return (end && *end == 0 && ms > 0 && ms <= 600000) ? static_cast<uint32_t>(ms) : standard;
}

uint32_t PrinterDrainFromEnvironment() {
  const char* v = getenv("TELMOX_PRINT_DRAIN_MS");
  if (!v || !*v) return kPrinterDrainMs;
  char* end = nullptr;
  const unsigned long ms = strtoul(v, &end, 10);
  return (end && *end == 0 && ms <= 600000) ? static_cast<uint32_t>(ms) : kPrinterDrainMs;
}

std::string PrinterProblem(PrinterDeviceResult r, const std::string& path) {
  switch (r) {
    case PrinterDeviceResult::NotAFifo:
      return "Printer device " + path + " is not a FIFO: remote printing is off.";
    case PrinterDeviceResult::CannotCreate:
      return "Can not create printer device " + path + ": remote printing is off.";
    case PrinterDeviceResult::CannotOpen:
    case PrinterDeviceResult::Ok:
      break;
  }
  return "Can not open printer device " + path + ": remote printing is off.";
}

// Class and delta of the screen thread from "-prty": tens digit the class, units u give
// the delta 6u - 24.
void ScreenThreadPriority(uint16_t screenPriority) {
  SetOwnThreadPriority(screenPriority / 10, 6 * (screenPriority % 10) - 24);
}

}  // namespace

Session::Session(Clock& clock)
    : clock_(clock), screens_(s_.screen, canvas_, [this] { changes_.Notify(); }) {
  canvas_.SetOnChange([this] { changes_.Notify(); });
}

Session::~Session() {
  StopThreads();
  RestoreTerminal();
}

bool Session::OpenConsole(bool useOperatorTerminal) {
  if (Failed(console_.Open(kConsoleRows, kConsoleColumns))) return false;
  consoleOpen_ = true;
  // The operator's terminal shows the session while it runs.
  const bool shown = useOperatorTerminal && isatty(STDOUT_FILENO) && local_.Acquire(STDIN_FILENO);
  if (shown) {
    // The operator's terminal shows the session, and chat pops up over it.
    operatorScreen_.Attach(
        STDOUT_FILENO, [this](ConsoleSnapshot& snap) { console_.Snapshot(snap); }, LocaleIsUtf8());
    console_.SetEcho([this](const uint8_t* p, size_t n) { operatorScreen_.SessionOutput(p, n); });
  }
  messages_.SetTarget(
      [this](const std::string& text) {
        console_.Write(text);
        changes_.Notify();
      },
      !shown);
  return true;
}

bool Session::RegisterMonitor() {
  if (!consoleOpen_) return false;
  const Handle operatorIn = local_.active() ? STDIN_FILENO : kNoHandle;
  const auto toSession = [this](const uint8_t* p, size_t n) { return console_.WriteInput(p, n); };
  if (Failed(monitor_.Open(toSession, operatorIn))) return false;
  monitorOpen_ = true;
  const auto keysToSession = [this](const KeyPacket& k, bool fromLocal) {
    // The caller's keys go where the caller looks: a followed console gets them in
    // its own key sequences.
    if (!fromLocal && screens_.base() == ScreenPhysical) {
      if (taskList_) taskList_->TypeKey(k);
      return;
    }
    // Cursor and keypad keys follow the modes the program has asked for.
    monitor_.SetModes(console_.KeyModes());
    (void)monitor_.Write(k, fromLocal);
  };
  // While a DOS session is followed the caller's keys go to the DOS link; the operator's
  // keys stay with the own session, as they do for any followed console.
  const auto keysToDosLink = [this, keysToSession](const KeyPacket& k, bool fromLocal) {
    if (fromLocal || screens_.base() != ScreenPhysical || !dosLink_)
      return keysToSession(k, fromLocal);
    dosLink_->DeliverKey(k);
  };
  injector_ = std::make_unique<KeyInjector>(s_.dosLinkSession, keysToSession, keysToDosLink);
  injector_->SetStop(sessionStop_.get_token());
  return true;
}

void Session::SwitchedAway() {
  // The followed console is gone: the task list when allowed (the automatic switch of a
  // start title is on its way), else the end. The screen thread does not wait for it.
  const bool autoSwitch = taskList_ && taskList_->autoSwitchPending();
  if (s_.allowTaskSwitch.load() || autoSwitch) {
    canvas_.SetPopupColour(ColourText);
    canvas_.Clear();
    if (!autoSwitch) s_.service.Post(RequestTaskList, 0);
    return;
  }
  (void)screens_.PushPopup();
  canvas_.Clear();
  for (const char* line : {"The current session was terminated or switched to background,",
                           "and you have not access to the task list!", "", "Terminating..."}) {
    canvas_.WriteString(line);
    canvas_.NewLine();
  }
  screens_.HoldForEnd();
  s_.end.Request();
}

void Session::PumpLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { pumpWake_.Signal(); });
  while (!stop.stop_requested()) {
    size_t got = 0;
    const ApiRet r = console_.Pump(-1, &got, pumpWake_.fd());
    if (got > 0) changes_.Notify();
    if (r == ApiRet::BrokenPipe || (Failed(r) && r != ApiRet::Interrupted)) break;
  }
  std::lock_guard<std::mutex> l(pumpMu_);
  pumpEnded_ = true;
  pumpCv_.notify_all();
}

void Session::MonitorLoop(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { monitorWake_.Signal(); });
  while (!stop.stop_requested()) {
    MonitorItem item;
    const ApiRet r = monitor_.Read(&item, -1, monitorWake_.fd());
    if (Failed(r)) continue;  // woken: the loop condition decides
    if (chat_ && chat_->active()) {
      // The operator is chatting: the keys are the chat's, the rest goes nowhere.
      if (item.isKey) injector_->PopupInject(item.packet, sizeof(KeyPacket), true);
      continue;
    }
    if (item.isKey)
      injector_->MonitorInject(item.packet, sizeof(KeyPacket), true);
    else
      (void)monitor_.WriteRaw(item.raw);
  }
}

// The printer device the session's programs print to, and the thread that sends their
// jobs to the caller. Any failure leaves remote printing off; the session goes on.
void Session::StartPrinter() {
  const SessionParams& p = s_.params;
  if (!RemotePrintingOn(p)) return;
  std::error_code ec;
  std::string path = std::filesystem::absolute(NativePath(p.printerDevice), ec).string();
  if (ec) path = NativePath(p.printerDevice);
  if (const PrinterDeviceResult r = printerDevice_.Open(path); r != PrinterDeviceResult::Ok) {
    messages_.Say(PrinterProblem(r, path));
    return;
  }
  if (p.printerMode == 3) {
    const std::string command = LocalPrintCommandFromEnvironment();
    if (command.empty())
      messages_.Say("No local print command (lp, or TELMOX_PRINT_COMMAND): jobs print remotely only.");
    else
      localPrinter_ = std::make_unique<LocalPrinter>(command);
  }
  printerDrainMs_ = PrinterDrainFromEnvironment();
  printerPath_ = path;
  printer_ = std::make_unique<PrinterThread>(
      PrinterParts{s_.link, printerDevice_, printerAnswer_, clock_, localPrinter_.get()});
  printerThread_ = std::jthread([this](std::stop_token st) {
    SetOwnThreadPriority(3, 0);
    printer_->Run(st);
  });
}

// The DOS keyboard link, where the system serves DOS sessions. A vdmlink that cannot
// start is reported once; the session runs on without it.
void Session::StartDosLink() {
  s_.dosLinkSession.store(0);
  if (OsMajorVersion() < 20) return;
  dosLink_ = std::make_unique<DosLink>(s_.dosLinkSession, clock_);
  if (dosLink_->Start()) return;
  dosLink_.reset();
  messages_.Say(kDosLinkUnavailable);
  const uint32_t pause = std::min<uint32_t>(kDosLinkMessageMs, s_.messagePauseMs);
  if (pause != 0) clock_.Sleep(pause);
}

void Session::StartThreads() {
  threadsStarted_ = true;
  StartDosLink();
  // Host mode's event log, for the entries of files transferred; taken out of the
  // environment before any thread or the program could read it.
  const std::string eventLog = TakeEventLogFromEnvironment();
  StartPrinter();
  const auto notify = [this] { changes_.Notify(); };
  input_ = std::make_unique<RemoteInputThread>(RemoteInputParts{
      s_.link, clock_, messages_, canvas_, screens_, s_.screen, notify, *injector_, s_.service,
      s_.program, s_.end, s_.allowTaskSwitch, s_.params, s_.terminal,
      [this] {
        // A followed console shows its title; the session's own terminal the command line
        // of the program in its foreground (the shell, or what the shell runs now).
        if (taskList_ && screens_.base() == ScreenPhysical) return taskList_->RunningProgram();
        const std::string text = ProcessCommandText(
            ForegroundProcess(console_.master(), s_.program.pid()), kRunningProgramLength);
        return text.empty() ? std::string(kOwnProgramText) : text;
      }});
  if (printer_) input_->printerAnswer = [this](bool accepted) { printerAnswer_.Post(accepted); };
  // The picture starts where the settings say (-p: the machine's screen).
  screens_.SetBase(s_.screen.screenMode.load());
  physical_ = std::make_unique<ConsolePhysicalScreen>(*consoles_, s_.screen.foregroundSession,
                                                      dosLink_.get());
  taskList_ = std::make_unique<TaskList>(
      TaskListParts{canvas_, *injector_, screens_, s_.screen.foregroundSession, *consoles_, clock_,
                    s_.end},
      s_.params.autoSwitchName);
  taskList_->UseDosLink(s_.dosLinkSession, [this](uint16_t n) {
    RawKeyCodes codes;
    return dosLink_ && dosLink_->running() && dosDriver_ &&
           !Failed(dosDriver_->KeyboardCodes(n, &codes));
  });
  sources_ = std::make_unique<EngineScreenSources>(console_, canvas_, [this] { SwitchedAway(); });
  screen_ = std::make_unique<ScreenThread>(
      ScreenThreadParts{s_.link, s_.terminal, *sources_, s_.screen, changes_, clock_,
                        s_.params.updateDelay, s_.params.recheckInterval, physical_.get()});
  chat_ = std::make_unique<Chat>(
      ChatParts{canvas_, *injector_, local_.active() ? &operatorScreen_ : nullptr, clock_});
  ServiceFunctions functions;
  functions.chat = [this] { chat_->Run(sessionStop_.get_token()); };
  functions.chatAvailable = [this] { return chat_->available(); };
  functions.taskList = [this] { taskList_->Run(sessionStop_.get_token()); };
  functions.autoSwitchPending = [this] { return taskList_->autoSwitchPending(); };
  // A transfer acts for the program in the foreground of the session's terminal.
  functions.foregroundProgram = [this] {
    return ForegroundProcess(console_.master(), s_.program.pid());
  };
  if (!eventLog.empty())
    functions.logEvent = [eventLog](std::string_view text) {
      (void)AppendLogEntry(eventLog, EventLog::LocalNow(), text);
    };
  ServiceParts serviceParts{s_.service, canvas_, screens_, *injector_, s_.link,
                            s_.allowTaskSwitch, s_.params, functions,
                            local_.active() ? &operatorScreen_ : nullptr};
  serviceParts.timings.messageMs = MessageTimeFromEnvironment(serviceParts.timings.messageMs);
  service_ = std::make_unique<ServiceThread>(serviceParts);
  loan_ = std::make_unique<LinkLoan>(
      LinkLoanParts{s_.link, screens_, s_.screen.forceUpdate, notify, s_.allowTaskSwitch});
  loanOpen_ = loan_->Create(LinkLoanPipeName(s_.sessionNumber));

  pumpThread_ = std::jthread([this](std::stop_token st) { PumpLoop(st); });
  inputThread_ = std::jthread([this](std::stop_token st) { input_->Run(st); });
  const uint16_t priority = s_.params.screenPriority;
  screenThread_ = std::jthread([this, priority](std::stop_token st) {
    ScreenThreadPriority(priority);
    screen_->Run(st);
  });
  if (local_.active())
    monitorThread_ = std::jthread([this](std::stop_token st) { MonitorLoop(st); });
  if (loanOpen_) loanThread_ = std::jthread([this](std::stop_token st) { loan_->Run(st); });
  serviceThread_ = std::jthread([this](std::stop_token st) { service_->Run(st); });
}

void Session::WaitForProgram(pid_t pid) {
  ExecResult res;
  const Handle ended = ChildEndEvent(pid);
  if (!s_.params.autoSwitchName.empty()) {
    // With an automatic switch title the session lives on while the task list may still
    // switch away; it ends on the end request, or once the program ended and switching
    // is allowed again. Those change without a notice, so they are looked at each second.
    bool done = false;
    for (;;) {
      (void)clock_.SleepUnlessStopped(1000, {});
      if (!done) done = WaitChild(pid, false, &res) != ApiRet::ChildNotComplete;
      if (s_.end.Requested()) break;
      if (done && s_.allowTaskSwitch.load()) break;
    }
  } else {
    pollfd fds[2] = {{ended, POLLIN, 0}, {s_.end.fd(), POLLIN, 0}};
    for (;;) {
      if (WaitChild(pid, false, &res) != ApiRet::ChildNotComplete) break;
      if (s_.end.Requested()) break;
      // Without a pidfd the program's end is looked at each second.
      const int r = ::poll(fds, 2, ended == kNoHandle ? 1000 : -1);
      if (r < 0 && errno != EINTR) break;
    }
  }
  if (ended != kNoHandle) ::close(ended);
  // Whatever was started in the session goes with it, as on a hang-up of its terminal:
  // background jobs included, unless they left the session (setsid) or ignore hang-ups
  // (nohup). Then the program is collected, so nothing lingers.
  EndProcessSession(pid, clock_, kSessionEndGraceMs);
  (void)WaitChild(pid, true, &res);
}

int Session::RunProgram() {
  const std::string block = BuildArgumentBlock(s_.params.programName, s_.programArgs);
  const std::vector<std::string> argv = ArgBlockToArgv(block);
  SpawnOptions opts;
  opts.controllingTty = console_.slavePath();
  opts.extraEnv = {std::string("TERM=") + kConsoleTerm,
                   "TELMOX_SESSION=" + std::to_string(s_.sessionNumber),
                   "TELMOX_LINK=" + std::to_string(s_.link.handle())};
  if (!printerPath_.empty()) opts.extraEnv.push_back(std::string(kPrinterVariable) + "=" + printerPath_);
  opts.inheritFds = {s_.link.handle()};
  // A caller logged on as a Linux account: the program runs as that account in a PAM
  // session, recorded in utmp and wtmp for who and last; the shell is the account's own,
  // started as a login shell.
  std::unique_ptr<LoginSession> login;
  std::string program = s_.params.programName;
  std::vector<std::string> args = argv;
  if (!s_.account.empty()) {
    login = std::make_unique<LoginSession>();
    // Only a network peer is a remote host for the records; a local caller has none.
    std::string peer = DescribePeer(s_.link.handle());
    if (peer.rfind("/dev/", 0) == 0 || peer.rfind("process ", 0) == 0) peer.clear();
    if (!login->Begin(s_.account, console_.slavePath(), peer)) {
      messages_.Error("Can not start a session for " + s_.account + ": " + login->Problem());
      login.reset();
      ShutDownSession();
      return s_.exitCode;
    }
    for (const std::string& e : login->Environment()) opts.extraEnv.push_back(e);
    opts.account = &login->Account();
    if (program == "CMD.EXE" && args.size() <= 1) {
      program = login->Account().shell;
      args = {program.substr(program.rfind('/') + 1)};
      opts.loginShell = true;
    }
  }
  pid_t pid = 0;
  const ApiRet r = ExecAsync(program, args, &pid, opts);
  if (Failed(r)) {
    messages_.Say("Can not spawn process!");
    messages_.Say("Error code: " + std::to_string(static_cast<unsigned>(r)));
    ShutDownSession();
    return s_.exitCode;
  }
  s_.program.Set(pid);
  if (login) login->Started(pid);
  s_.exitCode = 0;
  console_.CloseSlave();
  // A start title: the task list switches to its console first.
  if (!s_.params.autoSwitchName.empty()) s_.service.Post(RequestTaskList);
  WaitForProgram(pid);
  ShutDownSession();
  return s_.exitCode;
}

void Session::DrainProgram() {
  std::unique_lock<std::mutex> l(pumpMu_);
  if (!pumpThread_.joinable()) return;
  pumpCv_.wait_for(l, kDrainLimit, [this] { return pumpEnded_; });
}

void Session::ShutDownSession() {
  ShutDownSteps steps;
  steps.drainPrinter = [this] {
    // Only for a caller who is still there and answering.
    if (printer_ && s_.link.Carrier())
      (void)printer_->WaitIdle(printerDrainMs_, printerDrainMs_ * kPrinterDrainRounds);
  };
  steps.flushKeyboard = [this] {
    s_.link.SetWriteTimeout(0);
    if (monitorOpen_) monitor_.FlushInput();
  };
  steps.showSession = [this] { screens_.ShowSession(); };
  steps.stopInput = [this] {
    sessionStop_.request_stop();
    inputThread_ = {};
  };
  steps.stopPrinter = [this] { printerThread_ = {}; };
  steps.stopService = [this] { serviceThread_ = {}; };
  steps.stopLinkLoan = [this] {
    loanThread_ = {};
    if (loan_) loan_->GiveBack();
  };
  steps.stopKeyboard = [this] { monitorThread_ = {}; };
  steps.drainProgram = [this] { DrainProgram(); };
  steps.lastPicture = [this] {
    pumpThread_ = {};
    screenThread_ = {};
    if (screen_) screen_->FinalRound();
  };
  steps.endRecord = [this] {
    if (!s_.link.isPipe()) return;
    s_.link.writeLock.Lock();
    (void)s_.link.WriteLocked(kEndOfSession, sizeof kEndOfSession);
    s_.link.EndOutput();
    s_.link.writeLock.Unlock();
  };
  steps.closePrinter = [this] {
    printerDevice_.Close();
    if (localPrinter_) localPrinter_->Reap(false);
  };
  steps.stopDosLink = [this] {
    s_.dosLinkSession.store(0);
    if (dosLink_) dosLink_->Stop();
  };
  steps.closeMonitor = [this] {
    if (monitorOpen_) monitor_.Close();
  };
  steps.closeLink = [this] { s_.link.Close(); };
  steps.releasePipes = [this] {
    if (loan_) loan_->Unlink();
  };
  steps.sayTerminated = [this] { messages_.Say("Telmox terminated."); };
  ShutDown(steps);
}

void Session::StopThreads() {
  if (!threadsStarted_) return;
  sessionStop_.request_stop();
  inputThread_ = {};
  printerThread_ = {};
  serviceThread_ = {};
  loanThread_ = {};
  if (loan_) loan_->GiveBack();
  monitorThread_ = {};
  pumpThread_ = {};
  screenThread_ = {};
}

void Session::RestoreTerminal() { local_.Restore(); }

}  // namespace telmox
