// SPDX-License-Identifier: MIT
#include "host/spawn.h"

#include <vector>

#include "platform/process.h"

namespace telmox {

bool RunProgramSync(const std::string& program, const std::string& block) {
  std::string nul = block;
  for (char& c : nul)
    if (c == '!') c = '\0';
  const std::string path = ResolveProgram(program);
  if (path.empty()) return false;
  ExecResult r;
  if (Failed(ExecSync(path, ArgBlockToArgv(nul), &r))) return false;
  return r.termCode == 0 && r.resultCode == 0;
}

std::string BuildSessionCommand(Handle line, const HostConfig& cfg, const UserRecord& user) {
  std::string t = "Telmox!-l %" + std::to_string(line);
  if (cfg.DcdCheck == 'N') t += " -d ";
  if (!cfg.PriorityText.empty()) t += " -prty " + cfg.PriorityText;
  if (user.TaskSwitch == 'N') t += " -s";
  if (user.StartTitle.find_first_not_of(' ') != std::string::npos)
    t += " -g \"" + user.StartTitle + "\"";
  if (!user.ParameterFile.empty()) t += " -t " + user.ParameterFile;
  if (!cfg.Printer.empty() && (cfg.PrinterMode == 2 || cfg.PrinterMode == 3))
    t += " -prn " + cfg.Printer + " -redir " + std::to_string(cfg.PrinterMode);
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
  std::string s = ReplaceAll(text, "%%", "\xFE\xFE");
  // Split into literal pieces and inserted pieces; only literal pieces are searched.
  struct Piece {
    std::string text;
    bool inserted;
  };
  std::vector<Piece> pieces{{s, false}};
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
      next.push_back({p.text.substr(i), false});
    }
    pieces = std::move(next);
  }
  std::string out;
  for (const Piece& p : pieces) out += p.inserted ? p.text : ReplaceAll(p.text, "\xFE\xFE", "%");
  return out;
}

void SpawnSession(Handle line, const HostConfig& cfg, const UserRecord& user, EventLog& log,
                  const ProgramRunner& run) {
  const std::string command = BuildSessionCommand(line, cfg, user);
  if (log.debugMode) {
    log.LogEvent("*Spawning Telmox: ");
    const std::string_view shown = user.Password.empty() ? std::string_view() : kPasswordMask;
    log.LogEvent(ExpandPlaceholders(command, user, shown), false);
  }
  if (!run("Telmox.EXE", ExpandPlaceholders(command, user))) log.LogEvent("!Failed to spawn Telmox");
}

bool StartNetworkServer(const std::string& program, const std::string& arguments) {
  const std::string path = ResolveProgram(program);
  if (path.empty()) return false;
  std::vector<std::string> argv{program};
  for (std::string& a : SplitArgs(arguments)) argv.push_back(std::move(a));
  pid_t pid = 0;
  return !Failed(StartDetached(path, argv, &pid));
}

}  // namespace telmox
