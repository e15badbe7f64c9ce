// SPDX-License-Identifier: MIT
#include "host/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/endrequest.h"
#include "host/eventlog.h"
#include "host/fdwait.h"
#include "host/hostclock.h"
#include "host/line.h"
#include "host/logon.h"
#include "host/modem.h"
#include "host/runsession.h"
#include "host/spawn.h"
#include "host/waitloop.h"
#include "host/windows.h"
#include "platform/account.h"
#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/serial.h"

namespace telmox {
namespace {

// A link name equal to this means no line was named on the command line; PrepareHostSetup then
// keeps the device from the file.
constexpr const char* kNoLine = "#HOST";

class HostDriver {
 public:
  // Members are built in declaration order, which these initialisers rely on: waiter_ before
  // clock_, screen_ and clock_ before log_, line_ before modem_, logon_ before wait_. cfg_ is
  // still default here; StartUp assigns it later.
  HostDriver(std::string configFile, std::string linkName)
      : configFile_(std::move(configFile)), linkName_(std::move(linkName)),
        waiter_(SystemClock()),
        clock_(SystemClock(), waiter_, HostWaitPercentFromEnvironment(), &HostEndRequest(),
               [this] { EndOnSignal(); }),
        log_(std::string(), screen_, [this] { return EventLog::LocalTime(clock_.Seconds()); }),
        line_(cfg_, screen_, clock_), modem_(line_, log_),
        logon_(line_, modem_, log_, configFile_, std::string()),
        wait_(line_, modem_, logon_, log_, screen_) {}

  void Run();
  // Empty after a successful start; otherwise the texts passed to Fail, joined by line feeds.
  const std::string& Failure() const { return failure_; }

 private:
  bool StartUp();
  void MainLoop();
  void ServeUser(const UserRecord& user);
  void ShowConfiguration();
  ApiRet OpenLine();
  [[noreturn]] void End(int code);
  void EndOnSignal();
  // A message that must outlive the windows: shown in the window of the moment and
  // again on the terminal once the windows are gone.
  void Fail(const std::string& text);
  void WarnAboutRootSessions(std::string_view text);

  std::string configFile_;
  std::string linkName_;
  HostConfig cfg_;
  TextWindows screen_;
  PollWaiter waiter_;
  HostClock clock_;
  EventLog log_;
  HostLine line_;
  Modem modem_;
  LogOn logon_;
  WaitLoop wait_;
  std::string failure_;
};

// Collected so RunHostMode can print every message on the terminal once the windows are released.
void HostDriver::Fail(const std::string& text) {
  screen_.Write(text);
  screen_.NewLine();
  failure_ += (failure_.empty() ? "" : "\n") + text;
}

ApiRet HostDriver::OpenLine() {
  return line_.OpenLine([this](uint32_t speed) { return modem_.SetLineSpeed(speed, false); });
}

// Closes the pipes, the line and the request pipe, releases the windows, then leaves with _exit,
// so no destructors or atexit handlers run.
void HostDriver::End(int code) {
  line_.ClosePipes();
  // An adopted line belongs to the program that handed it over and is left open.
  if (!line_.adopted) line_.CloseLine();
  if (line_.requestPipe != kNoHandle) (void)Close(line_.requestPipe);
  screen_.Release("");
  // _exit does not flush stdio buffers, so every stream is flushed first.
  std::fflush(nullptr);
  _exit(code);
}

void HostDriver::EndOnSignal() {
  // A request from outside (kill, Ctrl-Break, the terminal going away) ends host mode as
  // the operator's Esc does.
  log_.LogEvent(" Telmox terminated");
  End(kHostExitEnded);
}

// Shows the rows ConfigurationLines builds in the Config window.
void HostDriver::ShowConfiguration() {
  screen_.Select(HostWindow::Config);
  for (const std::string& l : ConfigurationLines(cfg_, log_.debugMode)) {
    screen_.Write(l);
    screen_.NewLine();
  }
}

void HostDriver::WarnAboutRootSessions(std::string_view text) {
  // Returns at once unless the effective user id is 0.
  if (geteuid() != 0) return;
  // Users kept in TELMOX.CFG have no account of their own: their programs run as the
  // user host mode runs as, which the operator should know when that is root.
  std::string names;
  // Reads the text as CheckConfig does, stepping past the host line first.
  ConfigLineReader r([&text](char* buf, size_t n) {
    const size_t k = std::min(n, text.size());
    text.copy(buf, k);
    text.remove_prefix(k);
    return k;
  });
  std::string line;
  (void)r.Next(kHostLineMax, &line);
  while (r.Next(kUserLineMax, &line)) {
    // Blank lines hold no user and are skipped, as CheckConfig skips them.
    if (SplitFields(line).empty()) continue;
    const UserRecord u = ParseUserLine(line);
    if (!u.LinuxAccount) names += (names.empty() ? "" : ", ") + u.UserName;
  }
  if (names.empty()) return;
  const std::string what = "Users of TELMOX.CFG without a Linux account run their programs as root: " + names;
  log_.LogEvent("!" + what);
  // Without a terminal the warning goes to standard error instead; the event log gets it either
  // way.
  if (screen_.HasTerminal()) {
    screen_.Select(HostWindow::Config);
    screen_.Write("Warning: " + what);
    screen_.NewLine();
  } else {
    std::fprintf(stderr, "Warning: %s\n", what.c_str());
  }
}

// Order: read and check the whole file, prepare the setup, set the event log, report problems and
// refuse on any fatal one, then serve the request pipe and open the line. Returns false with the
// reasons in failure_.
bool HostDriver::StartUp() {
  line_.isClientPipe = false;
  line_.requestPipe = kNoHandle;
  line_.adopted = false;
  const char* debug = getenv("DEBUG");
  // DEBUG=ON in any letter case turns debugging on; unset or any other value leaves it off.
  log_.debugMode = debug && UpperAscii(debug) == "ON";
  const unsigned screenGroup = static_cast<unsigned>(getpid());
  screen_.Open(HostWindow::Log);
  screen_.Open(HostWindow::Config);

  // The file's path and the reason, as Linux tools say it ("Permission denied").
  const auto reason = [](int err) {
    // An errno of 0 adds nothing, so a failure without a system reason prints the path alone.
    return err != 0 ? std::string(": ") + std::strerror(err) : std::string();
  };
  Handle file = kNoHandle;
  // errno is cleared so a value left from earlier calls is not reported as this open's reason.
  errno = 0;
  if (Failed(OpenObject(configFile_, Access::Read, Share::DenyNone, OpenAction::OpenExisting, false,
                        &file))) {
    Fail("Can not open configuration file " + configFile_ + reason(errno));
    return false;
  }
  std::string text;
  char buf[4096];
  ApiRet readResult = ApiRet::Ok;
  // Stops at end of file, a failed read, or once 1 MiB is gathered; the size test follows each
  // read, so text can end up to 4095 bytes past 1 MiB.
  for (size_t got = 0;
       !Failed(readResult = Read(file, buf, sizeof buf, &got)) && got > 0 && text.size() < (1u << 20);)
    text.append(buf, got);
  // Saved before Close can change errno.
  const int readError = errno;
  (void)Close(file);
  if (Failed(readResult)) {
    Fail("Can not read configuration file " + configFile_ + reason(readError));
    return false;
  }
  // A faulty line is refused before anything starts: a host line that cannot be served
  // or a user line that reads as an account without password must not fail open.
  const std::vector<ConfigProblem> problems = CheckConfig(
      text, [](const std::string& name) { return !SearchPath(name, "DPATH").empty(); },
      [](const std::string& name) {
        // A name counts as an existing account when LookUpAccount finds it; info is not used
        // further.
        AccountInfo info;
        return LookUpAccount(name, &info);
      });
  const bool hostLineOk = std::none_of(problems.begin(), problems.end(),
                                       [](const ConfigProblem& p) { return p.line == 1; });
  // The host line is parsed even when it failed the check, so that the problems can still be
  // logged before start-up is refused.
  HostSetup setup = PrepareHostSetup(ParseHostLine(FirstConfigLine(text)), linkName_,
                                     screenGroup);
  cfg_ = setup.cfg;
  wait_.serverProgram = setup.serverProgram;
  wait_.serverArguments = setup.serverArguments;
  if (hostLineOk) {
    log_.SetLogFile(cfg_.LogFile);
    log_.CreateIfMissing();
  }
  bool refused = false;
  // Every problem is logged, warnings included; fatal ones are also shown through Fail and refuse
  // the start. This runs after SetLogFile so the entries can reach the file.
  for (const ConfigProblem& p : problems) {
    const std::string what = DescribeProblem(p, configFile_);
    log_.LogEvent("!" + what);
    if (p.fatal) {
      Fail(what);
      refused = true;
    }
  }
  // A TELMOX_LOGON_LIMIT outside 1 to 86400 seconds refuses start-up like a fatal configuration
  // line.
  if (!LogOnLimitFromEnvironment(&logon_.logOnLimitMs)) {
    const std::string what = "TELMOX_LOGON_LIMIT must be a number of seconds from 1 to 86400";
    log_.LogEvent("!" + what);
    Fail(what);
    refused = true;
  }
  if (refused) {
    Fail("Configuration refused: " + configFile_);
    return false;
  }
  WarnAboutRootSessions(text);
  // A peer whose description starts with /dev/ is passed second with an empty third argument; any
  // other peer goes third, with "telmox" second.
  logon_.recordFailure = [this](const std::string& name) {
    const std::string peer = DescribePeer(line_.handle);
    RecordFailedLogOn(name, peer.rfind("/dev/", 0) == 0 ? peer : std::string("telmox"),
                      peer.rfind("/dev/", 0) == 0 ? std::string() : peer);
  };
  // The modem's short name is the first 10 bytes of the device name.
  modem_.lineShortName = cfg_.Device.substr(0, 10);
  modem_.ReadModemStrings();

  if (!cfg_.RequestPipe.empty()) {
    // A name containing a double backslash is marked remote and not opened now.
    if (cfg_.RequestPipe.find("\\\\") != std::string::npos) {
      line_.requestPipeRemote = true;  // opened when a requester is there
    } else if (!line_.ServeRequestPipe()) {
      line_.requestPipe = kNoHandle;  // not served
    }
  }
  log_.LogEvent(" Telmox 2.8 host mode started at device: " + cfg_.Device);
  ShowConfiguration();
  errno = 0;
  // errno is cleared so openError reflects this open only.
  if (const ApiRet opened = OpenLine(); Failed(opened)) {
    const int openError = errno;
    log_.LogEvent("!Could not initialize device: " + cfg_.Device);
    screen_.Select(HostWindow::Config);
    // A pipe folder host mode may not use is the reason the operator needs to see.
    if (const std::string why = IsPipeName(cfg_.Device) ? PipeDirProblem() : ""; !why.empty()) {
      log_.LogEvent("!" + why);
      Fail(why);
    }
    // A device: its Linux name and why it could not be used.
    std::string device = cfg_.Device;
    if (!IsPipeName(cfg_.Device)) {
      // The reason is picked in order: sharing violation, not a serial line, the errno text, then
      // the ApiRet name. Example: errno EACCES gives "Permission denied".
      device = LinuxNameOf(cfg_.Device) + ": " +
               (opened == ApiRet::SharingViolation ? std::string("in use by another program")
                : opened == ApiRet::InvalidFunction ? std::string("not a serial line")
                : openError != 0                    ? std::string(std::strerror(openError))
                                                    : std::string(ApiRetName(opened)));
    }
    Fail("Can not initialize device " + device);
    // What was opened above is closed again, and failure_ carries the reason out to RunHostMode.
    line_.ClosePipes();
    if (line_.requestPipe != kNoHandle) (void)Close(line_.requestPipe);
    line_.requestPipe = kNoHandle;
    return false;
  }
  return true;
}

// Hides the host windows, runs the session through SpawnSession, and restores the windows when it
// returns. With LockedConfig 'Y' the file is held open with DenyReadWrite for the whole session;
// if that open fails, the session runs without the lock.
void HostDriver::ServeUser(const UserRecord& user) {
  Handle lock = kNoHandle;
  if (cfg_.LockedConfig == 'Y' &&
      Failed(OpenObject(configFile_, Access::Read, Share::DenyReadWrite, OpenAction::OpenExisting,
                        false, &lock)))
    lock = kNoHandle;
  screen_.Hide(HostWindow::Log);
  screen_.Hide(HostWindow::Config);
  line_.SendText("Loading...");
  // An ANSI clear-screen followed by a form feed, sent to the caller.
  line_.SendText("\x1b[2J\x0c");
  // The instance starts on a clean local screen with normal colours.
  screen_.Release("\x1b[0m\x1b[2J\x1b[H");
  // Measured in milliseconds and logged in whole seconds; the unsigned subtraction still gives the
  // right difference if Millis wraps once.
  const uint32_t started = clock_.Millis();
  SpawnSession(line_.handle, cfg_, user, log_,
               [this](const std::string& program, const std::string& block,
                      const InstanceHandOver& handOver) {
                 return RunSessionInstance(program, block, handOver, waiter_, HostEndRequest());
               });
  screen_.Restore();
  screen_.PutOnTop(HostWindow::Log);
  screen_.PutOnTop(HostWindow::Config);
  log_.LogEvent(" User logged off: " + user.UserName + ", call lasted " +
                FormatDuration((clock_.Millis() - started) / 1000));
  log_.LogEvent(" Returning to host mode");
  if (lock != kNoHandle) (void)Close(lock);
  // A client pipe's handle is closed after the session and marked absent.
  if (line_.isClientPipe) {
    (void)Close(line_.handle);
    line_.handle = kNoHandle;
  }
  clock_.CheckEnd();
}

// Each round waits for a caller, serves a user who logged on, then either hangs up and waits again
// or, if the line was lent to a network requester, reopens it. The loop has no exit of its own:
// leaving goes through End and _exit.
void HostDriver::MainLoop() {
  for (;;) {
    line_.requestPending = false;
    line_.hasKeyboardFocus = screen_.HasTerminal();
    if (log_.debugMode) log_.LogEvent(" Initializing device: " + cfg_.Device);
    UserRecord user;
    const WaitOutcome outcome = wait_.WaitForCaller(&user);
    line_.hasKeyboardFocus = false;
    if (outcome == WaitOutcome::OperatorExit) End(kHostExitEnded);
    // An empty UserName means nobody logged on, so no session is started.
    if (!user.UserName.empty()) ServeUser(user);
    if (line_.adopted) {
      // An adopted serial line gets its saved settings back before host mode ends.
      if (line_.serial) (void)line_.serial->SetSettings(line_.savedSettings);
      End(kHostExitEnded);  // a handed-over line serves one caller
    }
    // Without a pending request the line is hung up and reused as it is; with one, the line was
    // lent out and is reopened below, retried every second with no limit.
    if (!line_.requestPending) {
      modem_.HangUpLine();
      continue;
    }
    // The line was lent to a network requester: take it back as soon as it is free.
    while (Failed(OpenLine())) clock_.Sleep(1000);
  }
}

void HostDriver::Run() {
  InstallHostEndSignals();
  // MainLoop is entered only when StartUp succeeded; otherwise Run returns with failure_ set.
  if (StartUp()) MainLoop();
}

}  // namespace

// Line type N becomes a pipe served by a separate program: the device turns into a per-process
// pipe name and the network name moves into the server's arguments. Example: screenGroup 42 and
// device NET1 give device \Pipe\Telmox\P42 and arguments "\Pipe\Telmox\P42 NET1 0 H".
HostSetup PrepareHostSetup(HostConfig cfg, const std::string& lineOverride, unsigned screenGroup) {
  HostSetup s;
  if (cfg.LineType == 'N') {
    const std::string networkName = cfg.Device;
    s.serverProgram = "LANDOOR.EXE";
    cfg.Device = "\\Pipe\\Telmox\\P" + std::to_string(screenGroup);
    s.serverArguments = cfg.Device + " " + networkName + " 0 H";
    cfg.LineType = 'P';
  }
  // The override comes after the N conversion, so a line named on the command line replaces the
  // pipe name, while serverProgram stays set. It counts as a modem line unless it names a pipe.
  if (lineOverride != kNoLine) {
    cfg.Device = lineOverride;
    cfg.LineType = 'H';
    // A pipe named on the command line is served as a pipe, as it would be from the file.
    if (UpperAscii(cfg.Device).find("\\PIPE\\") != std::string::npos) {
      cfg.LineType = 'P';
      cfg.DcdCheck = 'Y';
    }
  }
  s.cfg = std::move(cfg);
  return s;
}

// Speed, handshake and FIFO rows are left out for pipes. The speed row shows Speed[0], data bits,
// parity letter and stop bits, as in "9600,8,N,1".
std::vector<std::string> ConfigurationLines(const HostConfig& c, bool debugMode) {
  auto yes = [](char v) { return v == 'Y'; };
  auto letter = [](char v) { return v ? std::string(1, v) : std::string(); };
  std::vector<std::string> out;
  out.push_back("Device....: " + c.Device);
  if (c.LineType != 'P') {
    out.push_back("Speed.....: " + std::to_string(c.Speed[0]) + "," + std::to_string(c.DataBits) +
                  "," + letter(c.Parity) + "," + std::to_string(c.StopBits));
    out.push_back(std::string("Handshake.: ") + (yes(c.CtsRts) ? "CTS/RTS " : "") +
                  (yes(c.XonXoff) ? "Xon/Xoff " : ""));
    out.push_back(std::string("FIFO......: ") + (yes(c.Fifo) ? "Enabled" : "Disabled"));
  }
  out.push_back(std::string("DCD check.: ") + (yes(c.DcdCheck) ? "Enabled" : "Disabled"));
  out.push_back("Inactivity: " + c.InactivityText);
  out.push_back("Delay.....: " + c.DelayText);
  out.push_back(std::string("Locked cfg: ") + (yes(c.LockedConfig) ? "Yes" : "No"));
  out.push_back("Printer...: " + c.Printer);
  // Any PrinterMode other than 1 or 2 reads as both.
  const char* redir = c.PrinterMode == 1   ? "Local printer"
                      : c.PrinterMode == 2 ? "Remote printer"
                                           : "Local and remote";
  out.push_back(std::string("Prn redir.: ") + redir);
  out.push_back(std::string("Debugging.: ") + (debugMode ? "ON" : "OFF"));
  return out;
}

// The driver is destroyed before printing, so the windows are gone and the text lands on the plain
// terminal. kHostExitNotStarted is returned whenever Run comes back, since a started host mode
// leaves through End and _exit.
int RunHostMode(const std::string& configFile, const std::string& linkName) {
  std::string failure;
  {
    HostDriver driver(configFile, linkName);
    driver.Run();
    failure = driver.Failure();
  }
  if (!failure.empty()) {
    std::printf("%s\n", failure.c_str());
    std::fflush(stdout);
  }
  return kHostExitNotStarted;
}

}  // namespace telmox
