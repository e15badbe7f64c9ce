// SPDX-License-Identifier: MIT
// Finding the engine: the configuration file TELMOX.CFG (current directory, then PATH),
// the pipe its host line names, and opening that pipe with retries while host mode
// started in the background is still creating it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

inline constexpr char kConfigFileName[] = "TELMOX.CFG";

// The full path of TELMOX.CFG, or "" when neither the current directory nor PATH has it.
std::string FindConfigFile();
// The pipe name of the file's host line (its first field; "" for "_").
// False when the file cannot be opened.
bool ReadPipeName(const std::string& configPath, std::string* pipeName);

struct ConnectPolicy {
  int attempts = 101;        // about ten seconds for the engine to create its pipe
  uint32_t intervalMs = 100;
};

enum class [[nodiscard]] ConnectResult : uint8_t { Connected, Failed, Interrupted };

// Calls open until it succeeds or the attempts are spent, calling pause between two
// attempts. pause returns false when the wait was cut short (the program is asked to
// end); the result is then Interrupted.
ConnectResult ConnectWithRetries(const std::function<ApiRet(Handle*)>& open,
                                 const std::function<bool(uint32_t ms)>& pause,
                                 ConnectPolicy policy, Handle* out);

}  // namespace telmox
