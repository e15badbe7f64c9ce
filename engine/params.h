// SPDX-License-Identifier: MIT
// SessionParams: the engine's settings from the command line, and the option parser
// that fills them. The parser is pure: the search for a "-t" parameter file is passed
// in, and an invalid option is reported, not acted on (the caller shows the help).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/screenmode.h"
#include "engine/tokens.h"

namespace telmox {

inline constexpr const char* kNoLinkSentinel = "#HOST";


struct SessionParams {
  std::string linkName = kNoLinkSentinel;
  std::string configFile = kNoLinkSentinel;
  bool hostModeForced = false;
  bool carrierCheck = true;
  uint32_t updateDelay = 100;        // ms between screen rounds
  uint32_t recheckInterval = 5000;   // ms when parsed, screen rounds afterwards
  uint32_t inactivityTimeout = 0;    // seconds, 0 = off
  std::string autoSwitchName;
  std::string callbackUser;          // at most 40, upper-cased, blanks as "_"
  std::string printerDevice;
  uint8_t printerMode = 1;           // 1 local, 2 remote, 3 both
  uint16_t screenPriority = 14;
  std::string terminalFile;
  bool allowTaskSwitch = true;
  uint8_t screenMode = ScreenLogical;
  std::string programName = "CMD.EXE";
};

enum class [[nodiscard]] ParseResult { Ok, Invalid };

// Finds a parameter file (".PRM" already appended); "" when not found.
using ParamFileSearch = std::function<std::string(const std::string&)>;

// Reads the options from the token source as the command line defines them, and converts
// recheckInterval into screen rounds. On Invalid, badOption names the offending token.
ParseResult ParseOptions(TokenSource& tokens, SessionParams& params,
                         const ParamFileSearch& searchParamFile, std::string* badOption = nullptr);

// ".PRM" is appended when the name holds no "." at all.
std::string WithPrmExtension(const std::string& name);

// Upper-cases a-z, replaces blanks by "_", keeps at most 40 characters.
std::string NormalizeUserName(const std::string& name);

// True for session mode (a link named and no "-h").
bool IsSessionMode(const SessionParams& params);

}  // namespace telmox
