// SPDX-License-Identifier: MIT
#include "host/spawn.h"

#include <sys/random.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process.h"

namespace telmox {

bool RunProgramSync(const std::string& program, const std::string& block) {
  // Each "!" becomes NUL, so "RateFix! 2 9600!!" becomes the block "RateFix\0 2 9600\0\0" that
  // ArgBlockToArgv takes.
  std::string nul = block;
  for (char& c : nul)
    if (c == '!') c = '\0';
  const std::string path = ResolveProgram(program);
  // A name that cannot be resolved counts as failure without anything being run.
  if (path.empty()) return false;
  ExecResult r;
  if (Failed(ExecSync(path, ArgBlockToArgv(nul), &r))) return false;
  // Success needs both a zero termination code and a zero result code.
  return r.termCode == 0 && r.resultCode == 0;
}

std::string BuildSessionCommand(Handle line, const HostConfig& cfg, const UserRecord& user) {
  // The line handle appears as "%" plus its number, e.g. "Telmox!-l %5"; "%5" is none of the
  // placeholders, so ExpandPlaceholders leaves it alone.
  std::string t = "Telmox!-l %" + std::to_string(line);
  if (cfg.DcdCheck == 'N') t += " -d ";
  if (!cfg.PriorityText.empty()) t += " -prty " + cfg.PriorityText;
  if (user.TaskSwitch == 'N') t += " -s";
  // The title is added, in quotes, only when it holds a character other than a space.
  if (user.StartTitle.find_first_not_of(' ') != std::string::npos)
    t += " -g \"" + user.StartTitle + "\"";
  if (!user.ParameterFile.empty()) t += " -t " + user.ParameterFile;
  // The printer options are added only for modes 2 and 3 with a printer named.
  if (!cfg.Printer.empty() && (cfg.PrinterMode == 2 || cfg.PrinterMode == 3))
    t += " -prn " + cfg.Printer + " -redir " + std::to_string(cfg.PrinterMode);
  // The delay, recheck and inactivity texts and the program line are always appended, even when
  // empty; the program line's own placeholders are expanded along with the rest.
  t += " -f " + cfg.DelayText;
  t += " -cf " + cfg.RecheckText;
  t += " -i " + cfg.InactivityText;
  t += " -e " + user.ProgramLine;
  t += "!!";
  return t;
}

namespace {

// Replaces every occurrence of from, left to right, without searching inserted text again.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (;;) {
    // Searching resumes after the replaced match, so ReplaceAll("%%%", "%%", "x") gives "x%".
    const size_t at = s.find(from, i);
    if (at == std::string_view::npos) break;
    out.append(s.substr(i, at - i));
    out.append(to);
    i = at + from.size();
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace

std::string ExpandPlaceholders(std::string_view text, const UserRecord& user,
                               std::string_view passwordShown) {
  // A literal "%%" is parked as 0xFE 0xFE while the placeholders are replaced. The
  // inserted fields are kept apart from the later rounds by marking them first, so that a
  // password containing "%c" is not expanded again by the "%c" round.
  struct Row {
    std::string_view key;
    std::string_view value;
  };
  const Row rows[] = {{"%n", user.UserName},
                      {"%p", passwordShown},
                      {"%c", user.CallbackNumber},
                      {"%t", user.ParameterFile}};
  // Parking "%%" first keeps "%%n" a literal "%n": the 0xFE pair is not matched by "%n" and turns
  // back into "%" only at the end, while "%%%n" becomes "%" followed by the name.
  std::string s = ReplaceAll(text, "%%", "\xFE\xFE");
  // Split into literal pieces and inserted pieces; only literal pieces are searched.
  struct Piece {
    std::string text;
    bool inserted;
  };
  std::vector<Piece> pieces{{s, false}};
  // Each row splits the remaining literal pieces around its key; "a%nb" for user "Ann" yields
  // literal "a", inserted "Ann", literal "b".
  for (const Row& row : rows) {
    std::vector<Piece> next;
    for (Piece& p : pieces) {
      if (p.inserted) {
        next.push_back(std::move(p));
        continue;
      }
      size_t i = 0;
      for (;;) {
        const size_t at = p.text.find(row.key, i);
        if (at == std::string::npos) break;
        next.push_back({p.text.substr(i, at - i), false});
        next.push_back({std::string(row.value), true});
        i = at + row.key.size();
      }
      // The tail after the last match, possibly empty, stays literal for the later rows.
      next.push_back({p.text.substr(i), false});
    }
    pieces = std::move(next);
  }
  std::string out;
  // Only literal pieces get the parked pair turned back into "%", so an inserted value is copied
  // exactly as given.
  for (const Piece& p : pieces) out += p.inserted ? p.text : ReplaceAll(p.text, "\xFE\xFE", "%");
  return out;
}

namespace {

// 16 random hex digits between percent signs: text no configuration line holds by chance.
std::string SecretMarker() {
  unsigned char bytes[8] = {};
  // A short or failed getrandom falls back to the steady clock's tick count, whose 8 bytes are
  // copied in.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &t, sizeof bytes);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string m = "%SECRET-";
  // Each byte gives two hex digits, high nibble first, so the 8 bytes make the 16 digits.
  for (unsigned char b : bytes) {
    m += kHex[b >> 4];
    m += kHex[b & 15];
  }
  return m + "%";
}

}  // namespace

bool RunInstanceSync(const std::string& program, const std::string& block,
                     const InstanceHandOver& handOver) {
  std::string nul = block;
  for (char& c : nul)
    if (c == '!') c = '\0';
  const std::string path = ResolveProgram(program);
  if (path.empty()) return false;
  // Unlike RunProgramSync, the child also gets the hand-over's environment entries and, when one
  // is set, the line descriptor.
  SpawnOptions options;
  options.extraEnv = handOver.env;
  if (handOver.line != kNoHandle) options.inheritFds = {static_cast<int>(handOver.line)};
  ExecResult r;
  if (Failed(ExecSync(path, ArgBlockToArgv(nul), &r, options))) return false;
  return r.termCode == 0 && r.resultCode == 0;
}

std::vector<std::string> InsertSecretFromEnvironment(std::vector<std::string> args) {
  const std::string markName(kSecretMarkVariable), secretName(kSecretVariable);
  const char* mark = std::getenv(markName.c_str());
  const char* secret = std::getenv(secretName.c_str());
  // Replacement happens only when both variables exist and the marker is nonempty; the secret
  // itself may be empty.
  if (mark && *mark && secret) {
    const std::string m = mark, value = secret;
    for (std::string& a : args) a = ReplaceAll(a, m, value);
  }
  // Both entries are removed whether or not they were set or used, so programs the instance starts
  // never see them.
  unsetenv(markName.c_str());
  unsetenv(secretName.c_str());
  return args;
}

void SpawnSession(Handle line, const HostConfig& cfg, const UserRecord& user, EventLog& log,
                  const SessionRunner& run) {
  const std::string command = BuildSessionCommand(line, cfg, user);
  if (log.debugMode) {
    // The logged copy shows the mask for "%p" when a password is set and nothing when none is.
    const std::string_view shown = user.Password.empty() ? std::string_view() : kPasswordMask;
    log.LogEvent("*Spawning Telmox: " + ExpandPlaceholders(command, user, shown));
  }
  InstanceHandOver handOver;
  handOver.line = line;
  // A Linux account's program runs as that account, in a PAM session the instance opens.
  if (user.LinuxAccount) handOver.env.push_back(std::string(kAccountVariable) + "=" + user.UserName);
  std::string expanded;
  if (user.Password.empty()) {
    expanded = ExpandPlaceholders(command, user);
  } else {
    // The password stays out of the instance's arguments: a marker stands there, and the
    // password itself goes through the environment.
    const std::string marker = SecretMarker();
    expanded = ExpandPlaceholders(command, user, marker);
    // The marker and password go into the environment only when "%p" actually occurred in the
    // command.
    if (expanded.find(marker) != std::string::npos) {
      handOver.env.push_back(std::string(kSecretMarkVariable) + "=" + marker);
      handOver.env.push_back(std::string(kSecretVariable) + "=" + user.Password);
    }
  }
  // A false result from the runner, whether the instance could not start or ended with a nonzero
  // code, is only logged.
  if (!run("Telmox.EXE", expanded, handOver)) log.LogEvent("!Failed to spawn Telmox");
}

bool StartNetworkServer(const std::string& program, const std::string& arguments) {
  const std::string path = ResolveProgram(program);
  if (path.empty()) return false;
  // argv[0] is the name as given, while the resolved path is what gets started; the process id is
  // not kept.
  std::vector<std::string> argv{program};
  for (std::string& a : SplitArgs(arguments)) argv.push_back(std::move(a));
  pid_t pid = 0;
  return !Failed(StartDetached(path, argv, &pid));
}

}  // namespace telmox
