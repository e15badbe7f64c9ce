// SPDX-License-Identifier: MIT
// Starting programs: the original system's argument blocks become argv (the argument
// text split as its run-time did: blanks separate, double quotes group), ".EXE" names
// map to the lower-case program beside this executable or on PATH, "CMD.EXE" is the
// user's shell. Asynchronous children get their own process group so Ctrl-Break
// (SIGINT) and a tree kill (SIGKILL) reach everything they started.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/apiret.h"
#include "platform/clock.h"
#include "platform/account.h"
#include "platform/handle.h"

namespace telmox {

// Termination codes as the original system reports them.
inline constexpr uint16_t kTermNormal = 0;
inline constexpr uint16_t kTermHardError = 1;
inline constexpr uint16_t kTermTrap = 2;
inline constexpr uint16_t kTermKilled = 3;

struct ExecResult {
  uint16_t termCode = 0;
  uint16_t resultCode = 0;
};

// Splits argument text: blanks separate, a double quote groups up to the next one, a
// backslash escapes a quote.
std::vector<std::string> SplitArgs(const std::string& text);
// Quotes an argument so that SplitArgs gives it back unchanged.
std::string QuoteArg(const std::string& arg);
// Turns a NUL-separated argument block (program name, NUL, argument text, NUL, NUL)
// into argv: argv[0] is the first string, the rest the split argument text.
std::vector<std::string> ArgBlockToArgv(const std::string& block);
// The file to run for a program name ("" when not found). "CMD.EXE" gives the shell.
std::string ResolveProgram(const std::string& name);
// The user's shell: $SHELL, else /bin/sh.
std::string UserShell();

struct SpawnOptions;
// Runs and waits. FileNotFound when the program cannot be found or started.
ApiRet ExecSync(const std::string& program, const std::vector<std::string>& argv,
                ExecResult* result, const SpawnOptions& options);
// In a child between fork and exec: every descriptor but the standard handles and the n
// in keep is closed at exec (async-signal-safe).
void KeepOnlyDescriptors(const int* keep, size_t n);
struct SpawnOptions {
  std::vector<std::string> extraEnv;  // "NAME=value" entries added to the environment
  // When set, the child starts a new session with this terminal as its controlling
  // terminal and standard handles (the session console's pty).
  std::string controllingTty;
  // Descriptors this child (and nothing else started by the process) inherits.
  std::vector<int> inheritFds;
  // When set, the child runs as this account (its groups, group and user, its home as
  // the current folder); a start that cannot switch fails.
  const AccountInfo* account = nullptr;
  // argv[0] as a login shell has it ("-bash").
  bool loginShell = false;
};

// Starts a child in its own process group (its own session with controllingTty).
inline ApiRet ExecSync(const std::string& program, const std::vector<std::string>& argv,
                       ExecResult* result) {
  return ExecSync(program, argv, result, SpawnOptions{});
}

ApiRet ExecAsync(const std::string& program, const std::vector<std::string>& argv,
                 pid_t* pid, const SpawnOptions& options = {});
// Collects a child; with wait off, ChildNotComplete while it still runs.
ApiRet WaitChild(pid_t pid, bool wait, ExecResult* result);
// A descriptor that becomes readable when the child ends (pidfd); kNoHandle where the
// kernel has none. The caller closes it.
Handle ChildEndEvent(pid_t pid);
// Ctrl-Break: SIGINT to the child's process group.
ApiRet SendCtrlBreak(pid_t pid);
// Kills the child's whole process group.
ApiRet KillProcessTree(pid_t pid);
// The processes of session sid (everything started on its terminal that did not leave it
// with setsid), other than sid itself when excludeLeader.
std::vector<pid_t> ProcessesInSession(pid_t sid, bool excludeLeader);
// Ends what is left of a session the way a hang-up of its terminal does, then makes sure:
// SIGHUP to every process of the session, SIGTERM to the session's leader and to those
// that do not ignore hang-ups (nohup), and after up to graceMs SIGKILL to those still there. The clock paces the
// looks during the grace time.
void EndProcessSession(pid_t sid, Clock& clock, uint32_t graceMs);
// A background program (own session, standard handles on /dev/null).
ApiRet StartDetached(const std::string& program, const std::vector<std::string>& argv,
                     pid_t* pid);

// "/bin/sh -c text", synchronously; true when it ran and exited with 0.
bool RunCommand(const std::string& text);

}  // namespace telmox
