// SPDX-License-Identifier: MIT
#include "engine/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/child.h"
#include "engine/session.h"
#include "engine/say.h"
#include "engine/usage.h"
#include "engine/workers.h"
#include "host/config.h"
#include "host/console.h"
#include "host/eventlog.h"
#include "host/line.h"
#include "host/logon.h"
#include "host/modem.h"
#include "host/driver.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace telmox {
namespace {

uint32_t PauseFromEnvironment() {
  const char* v = getenv("TELMOX_PAUSE_MS");
  if (!v || !*v) return 10000;
  char* end = nullptr;
  const unsigned long ms = strtoul(v, &end, 10);
  return (end && *end == 0) ? static_cast<uint32_t>(ms) : 10000;
}

// The set-up helper, when installed, may write a sample configuration; a missing one is silent.
void RunSetupHelper() {
  const std::string helper = ResolveProgram("telmox-setup");
  if (!helper.empty()) (void)RunCommand("\"" + helper + "\"");
}

int HostMode(SessionParams& p) {
  if (p.configFile == kNoLinkSentinel) {
    p.configFile = "TELMOX.CFG";
    RunSetupHelper();
  }
  if (std::string found = SearchPath(p.configFile, "DPATH"); !found.empty()) p.configFile = found;
  RunHostMode(p.configFile, p.linkName);
  Say("Telmox terminated.");
  return 0;
}

// Callback for "-n": the user's record decides the program line, parameter file and
// task switching. False when the user is unknown or the callback failed.
bool PrepareCallback(EngineState& s, TokenSource& tokens) {
  UserRecord user = LookupUser(s.params.callbackUser, s.params.configFile);
  if (user.UserName.empty()) return false;
  if (!user.CallbackNumber.empty()) {
    // The link is a modem line: dial the user back on it, as host mode would.
    HostConfig cfg;
    cfg.LineType = 'H';
    NullConsole console;
    EventLog log("", console);
    HostLine line(cfg, console, SystemClock());
    line.handle = s.link.handle();
    line.adopted = true;
    Modem modem(line, log);
    modem.ReadModemStrings();
    LogOn logon(line, modem, log, s.params.configFile, "");
    logon.Callback(user);
    if (user.UserName.empty()) return false;
  }
  if (!user.ParameterFile.empty()) {
    const std::string name = WithPrmExtension(user.ParameterFile).substr(0, 13);
    if (std::string found = SearchPath(name, "DPATH"); !found.empty()) s.params.terminalFile = found;
  }
  if (user.TaskSwitch != 'Y') s.params.allowTaskSwitch = false;
  tokens.RestartWords("-e " + user.ProgramLine);
  return true;
}

EngineState* gSignalState = nullptr;

// A request to end from outside (kill, hang-up of the operator's terminal) ends the
// session the normal way, so the program's tree and the terminal settings are cleaned up.
void OnEndSignal(int) {
  if (gSignalState) gSignalState->exitRequested.store(true);
}

void InstallEndSignals(EngineState& s) {
  gSignalState = &s;
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

int SessionMode(EngineState& s, TokenSource& tokens) {
  auto* runtime = new SessionRuntime(s);  // its threads run until the process ends
  const bool haveConsole = runtime->OpenConsole();
  const int code = SessionStartup(s, tokens, *runtime, haveConsole);
  runtime->RestoreTerminal();
  return code;
}

}  // namespace

int SessionStartup(EngineState& s, TokenSource& tokens, SessionRuntime& runtime, bool haveConsole) {
  Say("");
  Say(kBanner);
  if (!s.link.Open(s.params.linkName)) {
    Say("Can not initialize communication port!");
    SleepMs(s.messagePauseMs);
    Say("Telmox terminated.");
    return 1;
  }
  bool callbackOk = true;
  if (!s.params.callbackUser.empty()) {
    callbackOk = PrepareCallback(s, tokens);
    if (!callbackOk) Say("Callback processing failed!");
  }
  TakeProgram(tokens, s.params, &s.programArgs);
  if (!s.params.terminalFile.empty()) LoadParameterFile(s.params.terminalFile, &s.terminal);
  if (!callbackOk) {
    s.link.Close();
    Say("Telmox terminated.");
    return 1;
  }
  if (!haveConsole || !runtime.RegisterMonitor()) {
    Say("Can not register keyboard monitor (run in Full Screen mode)!");
    SleepMs(s.messagePauseMs);
    s.link.Close();
    Say("Telmox terminated.");
    return 1;
  }
  SessionHooks hooks = runtime.Hooks();
  if (hooks.flushKeyboard) hooks.flushKeyboard();
  s.allowTaskSwitch.store(s.params.allowTaskSwitch);
  s.screen.screenMode.store(s.params.screenMode);
  s.screen.forceUpdate.store(true);
  s.childPid.store(0);
  s.sessionNumber = static_cast<uint32_t>(getpid());
  InstallEndSignals(s);
  runtime.StartThreads();
  Say("Press Esc to display help text!");
  return RunSession(s, hooks);
}


void TakeProgram(TokenSource& tokens, SessionParams& params, std::vector<std::string>* args) {
  (void)tokens.Next();
  const std::string program = tokens.Next();
  if (!program.empty()) params.programName = program.substr(0, 80);
  args->clear();
  while (!tokens.Empty()) args->push_back(tokens.Next());
}

void LoadParameterFile(const std::string& path, TerminalParams* terminal) {
  Handle h;
  if (Failed(OpenObject(path, Access::Read, Share::DenyWrite, OpenAction::OpenExisting, false, &h)))
    return;
  uint8_t image[kTerminalParamsExtendedSize];
  size_t total = 0, got = 0;
  while (total < sizeof image && !Failed(Read(h, image + total, sizeof image - total, &got)) && got)
    total += got;
  (void)Close(h);
  *terminal = LoadTerminalParams(image, total);
}

int RunTelmox(const std::vector<std::string>& args, const char* envWords) {
  auto* s = new EngineState;  // shared with threads that run until the process ends
  s->messagePauseMs = PauseFromEnvironment();
  TokenSource tokens(envWords ? envWords : "", args);
  const auto search = [](const std::string& name) { return SearchPath(name, "DPATH"); };
  if (ParseOptions(tokens, s->params, search) == ParseResult::Invalid) {
    if (!ShowCommandLineHelp()) Say("Can not load help!  Verify that TELMOX.INF is available.");
    return 2;
  }
  if (!IsSessionMode(s->params)) return HostMode(s->params);
  return SessionMode(*s, tokens);
}

}  // namespace telmox
