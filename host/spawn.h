// SPDX-License-Identifier: MIT
// Starting a session-engine instance for a logged-on caller: the engine's command text is
// built from the host line and the user line ("!" separates program and arguments, "!!"
// ends it), the user placeholders (%n %p %c %t, "%%" for a percent sign) are expanded,
// and the program is run synchronously with the line as an inherited handle.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/config.h"
#include "host/eventlog.h"
#include "platform/handle.h"

namespace telmox {

// Runs a program synchronously from an argument block text in which "!" stands for NUL;
// true when it started and both its termination and result codes are 0.
using ProgramRunner = std::function<bool(const std::string& program, const std::string& block)>;
// The real runner: the block becomes argv, the ".EXE" name is resolved, and it is waited for.
bool RunProgramSync(const std::string& program, const std::string& block);

// The option text before placeholder expansion ("Telmox!-l %5 ... -e prog!!").
std::string BuildSessionCommand(Handle line, const HostConfig& cfg, const UserRecord& user);
// Replaces the placeholders from left to right; inserted text is not searched again.
// passwordShown is what "%p" becomes (the password itself, or a mask for the log).
std::string ExpandPlaceholders(std::string_view text, const UserRecord& user,
                               std::string_view passwordShown);
inline std::string ExpandPlaceholders(std::string_view text, const UserRecord& user) {
  return ExpandPlaceholders(text, user, user.Password);
}

// What stands for the password in the log copy of the command text.
inline constexpr std::string_view kPasswordMask = "********";

// What a session instance gets besides its command text: the line it inherits (the only
// descriptor besides the standard handles) and "NAME=value" entries added to its
// environment, where secrets travel: a process's arguments are visible to every local
// user, its environment only to its owner.
struct InstanceHandOver {
  Handle line = kNoHandle;
  std::vector<std::string> env;
};
using SessionRunner = std::function<bool(const std::string& program, const std::string& block,
                                         const InstanceHandOver& handOver)>;
// The plain runner: waits for the instance, true when it ended with 0.
bool RunInstanceSync(const std::string& program, const std::string& block,
                     const InstanceHandOver& handOver);

// The environment entries that carry a password inserted with "%p": the instance's
// arguments hold a random marker in its place, replaced on the instance's side.
inline constexpr std::string_view kSecretMarkVariable = "TELMOX_SECRET_MARK";
inline constexpr std::string_view kSecretVariable = "TELMOX_SECRET";
// The Linux account a session instance runs its program as.
inline constexpr std::string_view kAccountVariable = "TELMOX_ACCOUNT";
// The instance's side: replaces the marker named in the environment by the secret in
// every argument, and removes both entries from the environment, so the programs the
// instance starts do not inherit them.
std::vector<std::string> InsertSecretFromEnvironment(std::vector<std::string> args);

// Runs the engine for one caller and returns when it has ended; failures are logged.
void SpawnSession(Handle line, const HostConfig& cfg, const UserRecord& user, EventLog& log,
                  const SessionRunner& run = RunInstanceSync);

// Starts the network server program (line type N) in the background, in a session of its own, with its
// argument text; true when it started.
bool StartNetworkServer(const std::string& program, const std::string& arguments);

}  // namespace telmox
