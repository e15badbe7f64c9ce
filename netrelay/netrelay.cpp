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
#include <string>

#include "netrelay/engineconnect.h"
#include "netrelay/options.h"
#include "netrelay/printjob.h"
#include "netrelay/relay.h"
#include "netrelay/terminalmode.h"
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
constexpr char kEngineProgram[] = "TELMOX.EXE";
// Sent after the engine's stream so the user's colours are the terminal's own again.
constexpr char kResetAttributes[] = "\x1b[0m";
// A relay thread raises this to wake the main thread at the end of the session.
constexpr int kEndSignal = SIGUSR1;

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
  if (options.invalid) return StartFailure("--print-dir needs a folder.");
  if (!options.printDir.empty() && !PreparePrintFolder(options.printDir))
    return StartFailure((kNoPrintFolder + options.printDir + ".").c_str());
  KeyTranslatorOptions keys;
  keys.doubleEsc = options.doubleEsc;
  const bool utf8 = TerminalIsUtf8();
  keys.utf8Input = utf8;

  const std::string configPath = FindConfigFile();
  std::string pipeName;
  if (configPath.empty() || !ReadPipeName(configPath, &pipeName)) return StartFailure(kNoConfig);

  // The engine gets the file found here by its full path, so both read the same one.
  pid_t engine = 0;
  if (Failed(StartDetached(kEngineProgram, {"telmox", "-c", configPath}, &engine)))
    return StartFailure(kCannotExecute);

  Handle pipe = kNoHandle;
  int endedBy = 0;
  ConnectResult connected = ConnectResult::Failed;
  if (IsPipeName(pipeName)) {
    connected = ConnectWithRetries(
        [&](Handle* h) { return ConnectToPipe(pipeName, false, h); },
        [&](uint32_t ms) { return (endedBy = WaitSignal(ending, ms)) == 0; }, ConnectPolicy{},
        &pipe);
  }
  if (connected == ConnectResult::Interrupted) return Terminated(128 + endedBy);
  if (connected != ConnectResult::Connected) return StartFailure(kCannotConnect);

  size_t written = 0;
  (void)Write(pipe, kIdentification, sizeof kIdentification - 1, &written);

  TerminalMode terminal;
  (void)terminal.EnterRaw(STDIN_FILENO);  // not a terminal: bytes are relayed as they come
  const pthread_t mainThread = pthread_self();
  Relay relay({pipe, STDIN_FILENO, STDOUT_FILENO}, keys, utf8,
              [mainThread] { pthread_kill(mainThread, kEndSignal); });
  relay.PrintToFolder(options.printDir);
  int code = kExitLinkLost;
  if (relay.Start()) {
    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    relay.Stop();
    code = sig == kEndSignal ? ExitCodeFor(relay.End()) : 128 + sig;
  }
  (void)Close(pipe);
  (void)WriteAll(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
  Terminated(code);
  terminal.Restore();
  ExecResult gone;
  (void)WaitChild(engine, false, &gone);  // collects the engine if it has already ended
  return code;
}

}  // namespace telmox
