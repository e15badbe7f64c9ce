// SPDX-License-Identifier: MIT
#include "engine/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/child.h"
#include "engine/session.h"
#include "engine/usage.h"
#include "host/config.h"
#include "host/console.h"
#include "host/eventlog.h"
#include "host/fdwait.h"
#include "host/hostclock.h"
#include "host/line.h"
#include "host/logon.h"
#include "host/modem.h"
#include "host/spawn.h"
#include "host/driver.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"

namespace telmox {
namespace {

uint32_t PauseFromEnvironment() {
  const char* v = getenv("TELMOX_PAUSE_MS");
  if (!v || !*v) return 10000;
  char* end = nullptr;
  const unsigned long ms = strtoul(v, &end, 10);
  return (end && *end == 0) ? static_cast<uint32_t>(ms) : 10000;
}

// A failure message on a screen nobody may be reading yet (the caller's, an operator
// terminal host mode redraws afterwards) stays up for a while; on a terminal where the
// user typed the command it stays anyway, so nothing waits.
void PauseForTheReader(Clock& clock, uint32_t ms) {
  if (!isatty(STDERR_FILENO)) clock.Sleep(ms);
}

// The set-up helper, when installed, may write a sample configuration; a missing one is silent.
void RunSetupHelper() {
  const std::string helper = ResolveProgram("telmox-setup");
  if (!helper.empty()) (void)RunCommand("\"" + helper + "\"");
}

int HostMode(SessionParams& p, Messages& messages) {
  if (p.configFile == kNoLinkSentinel) {
    p.configFile = "TELMOX.CFG";
    RunSetupHelper();
  }
  if (std::string found = SearchPath(p.configFile, "DPATH"); !found.empty()) p.configFile = found;
  const int code = RunHostMode(p.configFile, p.linkName);
  messages.Say("Telmox terminated.");
  return code;
}

// Callback for "-n": the user's record decides the program line, parameter file and
// task switching. False when the user is unknown or the callback failed.
bool PrepareCallback(EngineState& s, TokenSource& tokens, Clock& clock) {
  UserRecord user = LookupUser(s.params.callbackUser, s.params.configFile);
  if (user.UserName.empty()) return false;
  if (!user.CallbackNumber.empty()) {
    // The link is a modem line: dial the user back on it, as host mode would.
    HostConfig cfg;
    cfg.LineType = 'H';
    NullConsole console;
    EventLog log("", console);
    PollWaiter waiter(clock);
    HostClock hostClock(clock, waiter, 100);
    HostLine line(cfg, console, hostClock);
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

// The options, with files named in them looked for along DPATH.
ParseResult ParseCommandLine(TokenSource& tokens, SessionParams& params, std::string* bad = nullptr) {
  return ParseOptions(tokens, params, [](const std::string& name) { return SearchPath(name, "DPATH"); },
                      bad);
}

Session* gSignalSession = nullptr;

// A request to end from outside (kill, hang-up of the operator's terminal) ends the
// session the normal way, so the program's tree and the terminal settings are cleaned up.
void OnEndSignal(int) {
  if (Session* session = gSignalSession) session->RequestEnd();
}

void SetEndSignals(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

}  // namespace

int SessionStartup(Session& session, TokenSource& tokens, bool haveConsole) {
  EngineState& s = session.state();
  Messages& m = session.messages();
  Clock& clock = session.clock();
  m.Say("");
  m.Say(kBanner);
  if (!s.link.Open(s.params.linkName)) {
    m.Error("Can not initialize communication port!");
    if (!s.link.OpenProblem().empty()) m.Error(s.link.OpenProblem());
    PauseForTheReader(clock, s.messagePauseMs);
    m.Say("Telmox terminated.");
    return 1;
  }
  bool callbackOk = true;
  if (!s.params.callbackUser.empty()) {
    callbackOk = PrepareCallback(s, tokens, clock);
    if (!callbackOk) m.Say("Callback processing failed!");
  }
  TakeProgram(tokens, s.params, &s.programArgs);
  if (!s.params.terminalFile.empty()) LoadParameterFile(s.params.terminalFile, &s.terminal);
  if (!callbackOk) {
    s.link.Close();
    m.Say("Telmox terminated.");
    return 1;
  }
  if (!haveConsole || !session.RegisterMonitor()) {
    m.Error("Can not register keyboard monitor (run in Full Screen mode)!");
    PauseForTheReader(clock, s.messagePauseMs);
    s.link.Close();
    m.Say("Telmox terminated.");
    return 1;
  }
  s.allowTaskSwitch.store(s.params.allowTaskSwitch);
  s.screen.screenMode.store(s.params.screenMode);
  s.screen.forceUpdate.store(true);
  session.StartThreads();
  m.Say("Press Esc to display help text!");
  return session.RunProgram();
}

int RunSessionInProcess(const std::vector<std::string>& args, uint32_t sessionNumber, Clock& clock) {
  Session session(clock);
  EngineState& s = session.state();
  s.messagePauseMs = 0;
  s.sessionNumber = sessionNumber;
  session.messages().SetStdout(false);
  TokenSource tokens("", args);
  if (ParseCommandLine(tokens, s.params) == ParseResult::Invalid || !IsSessionMode(s.params))
    return 2;
  const bool haveConsole = session.OpenConsole(false);
  return SessionStartup(session, tokens, haveConsole);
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
  Session session(SystemClock());
  EngineState& s = session.state();
  s.messagePauseMs = PauseFromEnvironment();
  s.sessionNumber = static_cast<uint32_t>(getpid());
  // Host mode names the Linux account of a caller who logged on as one.
  if (const char* account = getenv(std::string(kAccountVariable).c_str())) {
    s.account = account;
    unsetenv(std::string(kAccountVariable).c_str());
  }
  // A password host mode inserted for the program arrives through the environment.
  if (!args.empty() && (args[0] == "--help" || args[0] == "--version")) {
    if (args[0] == "--version") {
      std::fputs("telmox (Telmox) 2.8\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return ShowCommandLineHelp() ? 0 : 1;
  }
  TokenSource tokens(envWords ? envWords : "", InsertSecretFromEnvironment(args));
  std::string bad;
  if (ParseCommandLine(tokens, s.params, &bad) == ParseResult::Invalid) {
    std::fprintf(stderr, "telmox: invalid option or value: %s (try 'telmox --help')\n",
                 bad.c_str());
    return 2;
  }
  if (!IsSessionMode(s.params)) return HostMode(s.params, session.messages());
  const bool haveConsole = session.OpenConsole(true);
  gSignalSession = &session;
  SetEndSignals(OnEndSignal);
  const int code = SessionStartup(session, tokens, haveConsole);
  // The session is over; a late signal must not reach it while it is torn down.
  SetEndSignals(SIG_IGN);
  gSignalSession = nullptr;
  session.RestoreTerminal();
  return code;
}

}  // namespace telmox
