// SPDX-License-Identifier: MIT
#include "netrelay/netrelay.h"

#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <ctime>
#include <memory>
#include <string>

#include "netrelay/engineconnect.h"
#include "netrelay/options.h"
#include "netrelay/printjob.h"
#include "netrelay/relay.h"
#include "netrelay/terminalmode.h"
#include "host/config.h"
#include "netrelay/hoststart.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace telmox {
namespace {

constexpr char kBanner[] = "Telmox netrelay, telnet front-end, version 1.1";
constexpr char kNoConfig[] = "Can not find configuration file TELMOX.CFG.  Check your path.";
constexpr char kCannotExecute[] = "Can not execute Telmox.  Ensure that it is in the path.";
constexpr char kCannotConnect[] = "Can not connect to Telmox.  Check configuration.";
constexpr char kTerminated[] = "netrelay terminated.";
constexpr char kNoPrintFolder[] = "Can not use the print folder ";
constexpr char kIdentification[] = "NETRELAY\r\r";
constexpr char kIdentityUser[] = "NETRELAY";
constexpr char kEngineProgram[] = "TELMOX.EXE";
// Sent after the engine's stream so the user's colours are the terminal's own again.
constexpr char kResetAttributes[] = "\x1b[0m";
// A relay thread raises this to wake the main thread at the end of the session.
constexpr int kEndSignal = SIGUSR1;
// How long the first screen's line about the command key stays when no key is typed.
constexpr uint32_t kNoticeMs = 8000;

void Say(const std::string& text) {
  const std::string line = text + "\r\n";
  (void)WriteAll(STDOUT_FILENO, line.data(), line.size());
}

// The signals that end the program, plus the relay's own end signal. They stay blocked
// in every thread and are taken by the main thread alone, so the terminal is always
// put back by ordinary code.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, kEndSignal}) sigaddset(&set, sig);
  return set;
}

// The ending signals and the terminal's change of size, which the main thread takes in
// the same wait.
sigset_t RelaySignals() {
  sigset_t set = EndingSignals();
  sigaddset(&set, SIGWINCH);
  return set;
}

// Waits up to ms for an ending signal; its number, or 0 when none came.
int WaitSignal(const sigset_t& set, uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) return sig;
    if (errno != EINTR) return 0;
  }
}

bool TerminalIsUtf8() {
  if (!std::setlocale(LC_ALL, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

int Terminated(int code) {
  Say("");
  Say(kTerminated);
  return code;
}

int StartFailure(const char* message) {
  Say(message);
  return Terminated(kExitStartFailed);
}

// The identification answers the log-on only where it is a log-on: a user NETRELAY
// without a password. Elsewhere it would only be refused (and count as a wrong try).
bool IdentificationAccepted(const std::string& configPath) {
  const UserRecord u = LookupUser(kIdentityUser, configPath);
  return !u.UserName.empty() && u.Password.empty() && !u.LinuxAccount;
}

std::string NoticeText(int commandKey) {
  const std::string key = CommandKeyName(commandKey);
  return "Key help: " + key + " and wait.  Service menu: " + key + " y";
}

int ExitCodeFor(RelayEnd end) {
  switch (end) {
    case RelayEnd::SessionEnded: return kExitSessionEnded;
    case RelayEnd::TerminalClosed: return kExitTerminalClosed;
    case RelayEnd::LinkLost:
    case RelayEnd::None: break;
  }
  return kExitLinkLost;
}

}  // namespace

int RunNetRelay(int argc, const char* const* argv) {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t ending = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  const NetRelayOptions options = ParseNetRelayOptions(argc, argv);
  if (options.version) {
    static const char kVersion[] = "netrelay (Telmox) 2.8\n";
    (void)WriteAll(STDOUT_FILENO, kVersion, sizeof kVersion - 1);
    return kExitSessionEnded;
  }
  if (options.help) {
    const std::string usage = NetRelayUsage();
    (void)WriteAll(STDOUT_FILENO, usage.data(), usage.size());
    return kExitSessionEnded;
  }
  Say(kBanner);
  if (!options.invalid.empty()) return StartFailure(options.invalid.c_str());
  if (!options.printDir.empty() && !PreparePrintFolder(options.printDir))
    return StartFailure((kNoPrintFolder + options.printDir + ".").c_str());
  KeyTranslatorOptions keys;
  keys.doubleEsc = options.doubleEsc;
  keys.commandKey = options.commandKey;
  const bool utf8 = TerminalIsUtf8();
  keys.utf8Input = utf8;

  const std::string configPath = FindConfigFile();
  std::string pipeName;
  if (configPath.empty() || !ReadPipeName(configPath, &pipeName)) return StartFailure(kNoConfig);

  if (!IsPipeName(pipeName)) {
    // Host mode for a serial line is not netrelay's to start: it would hold the device.
    Say("The host line of " + configPath + " names " + (pipeName.empty() ? "no device" : pipeName) +
        ", not a pipe; netrelay needs a pipe such as \\PIPE\\TELMOX.");
    return StartFailure(kCannotConnect);
  }

  // Host mode gets the file found here by its full path, so both read the same one. A
  // pipe on another machine is served there.
  pid_t engine = 0;
  int endedBy = 0;
  Handle pipe = kNoHandle;
  bool started = false;
  ReachResult reached;
  {
    const bool local = PipeSocketPath(pipeName) != "";
    std::unique_ptr<StartLock> lock;
    if (local) lock = std::make_unique<StartLock>(pipeName);
    ReachSteps steps;
    steps.connect = [&](Handle* h) { return ConnectToPipe(pipeName, false, h); };
    steps.startHost = [&] {
      return !Failed(StartDetached(kEngineProgram, {"telmox", "-c", configPath}, &engine));
    };
    steps.hostEnded = [&] {
      ExecResult r;
      return WaitChild(engine, false, &r) != ApiRet::ChildNotComplete;
    };
    steps.pause = [&](uint32_t ms) { return (endedBy = WaitSignal(ending, ms)) == 0; };
    reached = ReachEngine(steps, local, ConnectPolicy{}, &pipe, &started);
  }
  switch (reached) {
    case ReachResult::Connected: break;
    case ReachResult::StartFailed: return StartFailure(kCannotExecute);
    case ReachResult::Interrupted: return Terminated(128 + endedBy);
    case ReachResult::HostEnded:
      Say("Host mode ended before serving the pipe: its event log tells why.");
      return StartFailure(kCannotConnect);
    case ReachResult::NoConnection: return StartFailure(kCannotConnect);
  }

  if (IdentificationAccepted(configPath)) {
    size_t written = 0;
    (void)Write(pipe, kIdentification, sizeof kIdentification - 1, &written);
  }

  TerminalMode terminal;
  (void)terminal.EnterRaw(STDIN_FILENO);  // not a terminal: bytes are relayed as they come
  RelayScreen screen;
  screen.utf8 = utf8;
  (void)TerminalSize(STDOUT_FILENO, &screen.rows, &screen.columns);  // else 80 x 25
  screen.notice = NoticeText(options.commandKey);
  const sigset_t waited = RelaySignals();
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  const pthread_t mainThread = pthread_self();
  Relay relay({pipe, STDIN_FILENO, STDOUT_FILENO}, keys, screen,
              [mainThread] { pthread_kill(mainThread, kEndSignal); });
  relay.PrintToFolder(options.printDir);
  int code = kExitLinkLost;
  if (relay.Start()) {
    const uint32_t noticeEnds = SystemClock().Millis() + kNoticeMs;
    int sig = 0;
    for (;;) {
      const uint32_t now = SystemClock().Millis();
      const bool noticeUp = static_cast<int32_t>(noticeEnds - now) > 0;
      sig = WaitSignal(waited, noticeUp ? noticeEnds - now : 3600000u);
      if (sig == SIGWINCH) {
        int rows = 0, columns = 0;
        if (TerminalSize(STDOUT_FILENO, &rows, &columns)) relay.Resize(rows, columns);
        continue;
      }
      if (sig != 0) break;
      if (noticeUp) relay.DismissNotice();
    }
    relay.Stop();
    relay.Leave();
    code = sig == kEndSignal ? ExitCodeFor(relay.End()) : 128 + sig;
  }
  (void)Close(pipe);
  (void)WriteAll(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
  Terminated(code);
  terminal.Restore();
  ExecResult gone;
  if (engine > 0) (void)WaitChild(engine, false, &gone);  // collects host mode if it has ended
  return code;
}

}  // namespace telmox
