// SPDX-License-Identifier: MIT
// The configuration file TELMOX.CFG: its first line (the host line, HostConfig) describes
// the line and the sessions, every further line one user who may log on (UserRecord).
// Fields are ";"-separated, "_" writes an empty field; this file only parses, it does not
// act on the values.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace telmox {

struct HostConfig {
  std::string Device;          // 255; serial device, handle number, pipe name, or network name
  uint8_t DataBits = 0;
  uint8_t StopBits = 0;
  char Parity = 0;             // N O E M S
  char CtsRts = 0;             // 'Y': hardware handshake
  char XonXoff = 0;            // 'Y': XON/XOFF both ways
  char Fifo = 0;               // 'Y' on, 'N' off, other: unchanged
  std::array<uint32_t, 6> Speed{};  // Speed[0] is the line speed; 0 = no entry
  char LineType = 0;           // P pipe, N network server, H modem, C direct, other: DCD line
  std::string InactivityText;  // 15
  std::string DelayText;       // 15
  char DcdCheck = 0;           // 'N': the engine does not watch the carrier
  std::string PriorityText;    // 2
  char LockedConfig = 0;       // 'Y': hold the file locked while a session runs
  std::string RequestPipe;     // 80
  std::string WelcomeFile;     // 255
  std::string LogFile;         // 80
  std::string Printer;         // 255
  uint8_t PrinterMode = 1;     // 1 local, 2 remote, 3 both
  std::string RecheckText = "5000";  // 15
};

struct UserRecord {
  std::string UserName;        // 40; empty = no such user / refused
  std::string Password;        // 40; empty = no password
  std::string CallbackNumber;  // 40; empty = no callback
  std::string ProgramLine;     // 70; "_" inside turned into blanks
  char TaskSwitch = 0;         // 'N': no task switching
  std::string ParameterFile;   // 13
  std::string StartTitle;      // 40
  // The password field is "*": the name is a Linux account, its password checked by PAM
  // and the session's program run as that account.
  bool LinuxAccount = false;
};

inline constexpr size_t kHostLineMax = 1024;
inline constexpr size_t kUserLineMax = 255;

// Splits a line at ";": runs of ";" are one separator, leading ";" are skipped, so no
// field is ever empty.
std::vector<std::string> SplitFields(std::string_view line);
// Upper-cases a-z only.
std::string UpperAscii(std::string_view s);
// Unsigned decimal, stopping at the first non-digit (so "x1" gives 0); wraps on overflow.
uint32_t ParseDecimal(std::string_view s);

// A host line to its record, with "_" and the forced values applied. Letters are upper-
// cased except in the fields naming files and devices (Device, RequestPipe, WelcomeFile,
// LogFile, Printer), which keep their case for the case-sensitive file system.
HostConfig ParseHostLine(std::string_view line);
// A user line to its record, fields in their own case.
UserRecord ParseUserLine(std::string_view line);
// Field 1 of a user line, upper-cased: the name it is looked up by.
std::string UserLineKey(std::string_view line);

// Reads configuration lines from a byte source: a line feed ends a line, carriage returns
// are skipped, Ctrl-Z ends the file. Characters beyond the limit are dropped up to the
// line end. The source returns the number of bytes it put in the buffer, 0 at the end.
class ConfigLineReader {
 public:
  using Source = std::function<size_t(char* buf, size_t n)>;
  explicit ConfigLineReader(Source source) : source_(std::move(source)) {}
  // False at the end of the file (or a read error) with nothing read.
  bool Next(size_t limit, std::string* line);

 private:
  int Get();
  Source source_;
  char buf_[512];
  size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

// The first user line in text (after line 1) whose name equals name (already upper-cased).
UserRecord FindUser(std::string_view fileText, std::string_view name);

// A fault of the configuration found before host mode starts: the line (from 1), the
// field (from 1; 0 for the line as a whole) and what is wrong. A fatal one stops host
// mode from starting; the others are warnings.
struct ConfigProblem {
  size_t line = 0;
  size_t field = 0;
  std::string text;
  bool fatal = true;
};
// Checks every line of the configuration text: the host line needs its 24 fields (the
// 25th may be left out), a user line its 7; numbers must be numbers in range, letters
// one of those the field takes. A parameter file must be found (findPrm gets the name
// with ".PRM" added when it has no extension). A password longer than the prompt takes
// is a warning.
std::vector<ConfigProblem> CheckConfig(
    std::string_view text, const std::function<bool(const std::string&)>& findPrm,
    const std::function<bool(const std::string&)>& accountExists = {});
// "TELMOX.CFG line 2, field 2 (password): missing" and the like.
std::string DescribeProblem(const ConfigProblem& p, std::string_view fileName);

// Line 1 of a configuration text, read as ConfigLineReader reads it.
std::string FirstConfigLine(std::string_view text);

// Reads line 1 of an open file, closes the file, and parses it.
HostConfig ReadHostLine(Handle file);
// Looks a user up in the configuration file, reading it afresh. An empty UserName in the
// result means no such user (or the file could not be read).
UserRecord LookupUser(std::string_view name, const std::string& configFile);

}  // namespace telmox
