// SPDX-License-Identifier: MIT
// Fuzz target: TELMOX.CFG, read from memory through the same line reader host mode reads
// the file with. Byte 0 sets how many bytes each read of the file returns (0: all it may);
// the rest is the file. Besides "no crash":
//   - the lines do not depend on how the file arrives in reads, stop at the first Ctrl-Z,
//     and hold no line ends and no more than their limits;
//   - every field of the host line and of each user line keeps to its width, holds no ";",
//     and the host line's forced values hold (printer mode 1-3, a pipe device is line
//     type P with carrier check);
//   - looking up the name of any user line finds the first user line of that name;
//   - the start-up check names only lines and fields that exist, and its messages are
//     single lines.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/config.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

std::vector<std::string> ReadLines(std::string_view text, size_t piece) {
  ConfigLineReader reader([&text, piece](char* buf, size_t n) {
    const size_t k = std::min({n, text.size(), piece == 0 ? n : piece});
    text.copy(buf, k);
    text.remove_prefix(k);
    return k;
  });
  std::vector<std::string> lines;
  std::string line;
  for (size_t limit = kHostLineMax; reader.Next(limit, &line); limit = kUserLineMax) {
    FUZZ_CHECK(line.size() <= limit);
    FUZZ_CHECK(line.find_first_of("\r\n\x1a") == std::string::npos);
    lines.push_back(line);
  }
  FUZZ_CHECK(!reader.Next(kUserLineMax, &line) && line.empty());
  return lines;
}

void CheckField(const std::string& s, size_t width) {
  FUZZ_CHECK(s.size() <= width);
  FUZZ_CHECK(s.find(';') == std::string::npos);
}

void CheckUpper(const std::string& s) {
  for (char c : s) FUZZ_CHECK(c < 'a' || c > 'z');
}

void CheckHostLine(const std::string& line) {
  const HostConfig c = ParseHostLine(line);
  CheckField(c.Device, 255);
  CheckField(c.InactivityText, 15);
  CheckField(c.DelayText, 15);
  CheckField(c.PriorityText, 2);
  CheckField(c.RequestPipe, 80);
  CheckField(c.WelcomeFile, 255);
  CheckField(c.LogFile, 80);
  CheckField(c.Printer, 255);
  CheckField(c.RecheckText, 15);
  FUZZ_CHECK(!c.RecheckText.empty());
  CheckUpper(c.InactivityText);
  CheckUpper(c.DelayText);
  CheckUpper(c.PriorityText);
  CheckUpper(c.RecheckText);
  for (char ch : {c.Parity, c.CtsRts, c.XonXoff, c.Fifo, c.LineType, c.DcdCheck, c.LockedConfig})
    FUZZ_CHECK(ch != ';' && (ch < 'a' || ch > 'z'));
  FUZZ_CHECK(c.PrinterMode >= 1 && c.PrinterMode <= 3);
  if (UpperAscii(c.Device).find("\\PIPE\\") != std::string::npos) FUZZ_CHECK(c.LineType == 'P');
  if (c.LineType == 'P') FUZZ_CHECK(c.DcdCheck == 'Y');
  // Fields never start with ";" and are never empty: "_" is the only way to write none.
  for (const std::string& f : SplitFields(line)) FUZZ_CHECK(!f.empty() && f.find(';') == std::string::npos);
}

void CheckUserLine(const std::string& line) {
  const UserRecord u = ParseUserLine(line);
  CheckField(u.UserName, 40);
  CheckField(u.Password, 40);
  CheckField(u.CallbackNumber, 40);
  CheckField(u.ProgramLine, 70);
  CheckField(u.ParameterFile, 13);
  CheckField(u.StartTitle, 40);
  FUZZ_CHECK(u.ProgramLine.find('_') == std::string::npos);
  FUZZ_CHECK(UserLineKey(line) == UpperAscii(u.UserName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t piece = in.Byte();
  const std::string_view text = in.Rest();

  const std::vector<std::string> lines = ReadLines(text, 0);
  FUZZ_CHECK(ReadLines(text, piece) == lines);
  const size_t eof = text.find('\x1a');
  if (eof != std::string_view::npos) FUZZ_CHECK(ReadLines(text.substr(0, eof), 0) == lines);

  const std::vector<ConfigProblem> problems =
      CheckConfig(text, [](const std::string& name) { return name.size() % 2 == 0; },
                  [](const std::string& name) { return name.size() % 3 == 0; });
  for (const ConfigProblem& p : problems) {
    FUZZ_CHECK(p.line >= 1 && p.line <= lines.size() + 1);
    const std::string said = DescribeProblem(p, "TELMOX.CFG");
    FUZZ_CHECK(!said.empty() && said.find_first_of("\r\n") == std::string::npos);
  }

  if (lines.empty()) return 0;
  CheckHostLine(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) CheckUserLine(lines[i]);
  // Look-ups read the whole file each: the first lines are enough.
  for (size_t i = 1; i < lines.size() && i <= 8; ++i) {
    const std::string key = UserLineKey(lines[i]);
    const UserRecord found = FindUser(text, key);
    if (key.empty()) {
      FUZZ_CHECK(found.UserName.empty());
      continue;
    }
    // The first user line with this name, unless that line has no password field (such
    // a line may be refused rather than read as an account without password).
    size_t first = 1;
    while (UserLineKey(lines[first]) != key) ++first;
    const UserRecord want = ParseUserLine(lines[first]);
    const bool complete = SplitFields(std::string_view(lines[first]).substr(0, kUserLineMax)).size() >= 2;
    if (found.UserName.empty()) {
      FUZZ_CHECK(!complete);
      continue;
    }
    FUZZ_CHECK(found.UserName == want.UserName && found.Password == want.Password &&
               found.ProgramLine == want.ProgramLine && found.StartTitle == want.StartTitle);
  }
  return 0;
}
