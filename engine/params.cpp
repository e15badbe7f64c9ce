// SPDX-License-Identifier: MIT
#include "engine/params.h"

#include <array>
#include <cctype>

namespace telmox {
namespace {

// Unsigned decimal that fits 32 bits; a sign, blank or any other character fails.
bool ToNumber(const std::string& s, uint32_t* out) {
  // Ten digits can exceed 32 bits but fit in 64, so the range is checked after the loop:
  // "4294967295" passes and "4294967296" fails.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

struct Context {
  TokenSource& tokens;
  SessionParams& p;
  const ParamFileSearch& search;
};

// The option's argument; a missing one (end of the line) makes the option invalid.
bool TakeArg(Context& c, std::string* arg) {
  // A missing argument makes the option invalid instead of leaving its field unchanged.
  if (c.tokens.Empty()) return false;
  *arg = c.tokens.Next();
  return true;
}

bool TakeNumber(Context& c, uint32_t* out) {
  std::string a;
  return TakeArg(c, &a) && ToNumber(a, out);
}

using Handler = bool (*)(Context&);

struct OptionRow {
  const char* name;
  Handler apply;
};

// Takes its argument and discards it.
bool OptA(Context& c) {
  std::string ignored;
  return TakeArg(c, &ignored);
}
bool OptC(Context& c) { return TakeArg(c, &c.p.configFile); }
bool OptCf(Context& c) { return TakeNumber(c, &c.p.recheckInterval); }
bool OptD(Context& c) {
  c.p.carrierCheck = false;
  return true;
}
bool OptF(Context& c) { return TakeNumber(c, &c.p.updateDelay); }
bool OptG(Context& c) { return TakeArg(c, &c.p.autoSwitchName); }
bool OptH(Context& c) {
  c.p.hostModeForced = true;
  return true;
}
bool OptI(Context& c) { return TakeNumber(c, &c.p.inactivityTimeout); }
bool OptL(Context& c) { return TakeArg(c, &c.p.linkName); }
bool OptN(Context& c) {
  std::string name;
  if (!TakeArg(c, &name)) return false;
  c.p.callbackUser = NormalizeUserName(name);
  return true;
}
bool OptP(Context& c) {
  // Order matters: "-s -p" fails here, but "-p -s" is accepted with the physical screen mode kept.
  if (!c.p.allowTaskSwitch) return false;  // "-s" earlier on the line
  c.p.screenMode = ScreenPhysical;
  return true;
}
bool OptPrn(Context& c) { return TakeArg(c, &c.p.printerDevice); }
bool OptPrty(Context& c) {
  uint32_t v;
  // Only 0 to 39 are accepted.
  if (!TakeNumber(c, &v) || v >= 40) return false;
  c.p.screenPriority = static_cast<uint16_t>(v);
  return true;
}
bool OptRedir(Context& c) {
  uint32_t v;
  if (!TakeNumber(c, &v)) return false;
  // Only the low byte counts: "257" gives mode 1, and "256" gives 0, which is rejected.
  const uint8_t mode = static_cast<uint8_t>(v & 0xFF);
  if (mode == 0 || mode >= 4) return false;
  c.p.printerMode = mode;
  return true;
}
bool OptS(Context& c) {
  c.p.allowTaskSwitch = false;
  return true;
}
bool OptT(Context& c) {
  std::string name;
  if (!TakeArg(c, &name)) return false;
  // Without a search function every "-t" is invalid. The name found is cut to 255 characters.
  const std::string found = c.search ? c.search(WithPrmExtension(name)) : std::string();
  if (found.empty()) return false;
  c.p.terminalFile = found.substr(0, 255);
  return true;
}

// The lookup runs through every row and uses the last match.
constexpr std::array<OptionRow, 17> kOptions{{
    {"-a", OptA},     {"-c", OptC},   {"-cf", OptCf},       {"-d", OptD},   {"-f", OptF},
    {"-g", OptG},     {"-h", OptH},   {"-i", OptI},         {"-l", OptL},   {"-n", OptN},
    {"-p", OptP},     {"-prn", OptPrn}, {"-prty", OptPrty}, {"-redir", OptRedir},
    {"-s", OptS},     {"-t", OptT},   {"-e", nullptr},
}};

}  // namespace

std::string WithPrmExtension(const std::string& name) {
  // Any "." in the name counts, so "A.B" keeps its name unchanged.
  return name.find('.') == std::string::npos ? name + ".PRM" : name;
}

std::string NormalizeUserName(const std::string& name) {
  // Cuts to 40 characters before mapping. Only ASCII a-z and the space character are changed.
  std::string out = name.substr(0, 40);
  for (auto& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch == ' ') ch = '_';
  }
  return out;
}

bool IsSessionMode(const SessionParams& params) {
  return params.linkName != kNoLinkSentinel && !params.hostModeForced;
}

ParseResult ParseOptions(TokenSource& tokens, SessionParams& params,
                         const ParamFileSearch& searchParamFile, std::string* badOption) {
  // Next(true) reads a token without taking it; the loop below takes each one with a separate
  // Next().
  const std::string first = tokens.Next(true);
  if (first.empty()) return ParseResult::Ok;
  // A "-" anywhere in the first token selects option parsing, so "COM-1" is read as an option and
  // fails the lookup.
  if (first.find('-') == std::string::npos) {
    // Positional form: the link name stays in the source for the program step.
    params.linkName = first;
    params.allowTaskSwitch = false;
    return ParseResult::Ok;
  }
  Context c{tokens, params, searchParamFile};
  for (;;) {
    const std::string tok = tokens.Next(true);
    // "-e" or the end of the tokens stops parsing; "-e" itself is left in the source.
    if (tok.empty() || tok == "-e") break;
    (void)tokens.Next();
    Handler h = nullptr;
    for (const auto& row : kOptions)
      if (tok == row.name) h = row.apply;
    // badOption gets the option's name, not its argument, whether the name was unknown or its
    // handler failed.
    if (!h || !h(c)) {
      if (badOption) *badOption = tok;
      return ParseResult::Invalid;
    }
  }
  // Converts milliseconds to screen rounds: 5000 with a delay of 100 gives 50, and 50 with a delay
  // of 100 gives 0, which is raised to 1. An interval of 0 stays 0.
  if (params.recheckInterval != 0) {
    // "-f 0" would divide by zero: count the interval in 1 ms rounds then.
    const uint32_t delay = params.updateDelay ? params.updateDelay : 1;
    params.recheckInterval /= delay;
    if (params.recheckInterval == 0) params.recheckInterval = 1;
  }
  return ParseResult::Ok;
}

}  // namespace telmox
