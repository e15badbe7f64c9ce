// SPDX-License-Identifier: MIT
#include "host/config.h"

#include <algorithm>

#include "platform/file.h"

namespace telmox {
namespace {

// Keeps at most width bytes from the start; a shorter s is copied whole, because substr clamps the
// count.
std::string Cut(std::string_view s, size_t width) { return std::string(s.substr(0, width)); }

// A field where "_" stands for empty.
std::string Optional(std::string_view s, size_t width) {
  // Only a field that is exactly "_" means empty; "_x" or "a_" are kept as written and then cut to
  // width.
  if (s == "_") return {};
  return Cut(s, width);
}

// A missing field gives 0, the same value the char members of HostConfig and UserRecord start
// with.
char FirstChar(std::string_view s) { return s.empty() ? 0 : s[0]; }

class Fields {
 public:
  // Splits once at construction; operator[] then returns views into the stored copies, so those
  // views live as long as this object.
  explicit Fields(std::string_view line) : f_(SplitFields(line)) {}
  // Takes fields already split (ParseHostLine passes them after upper-casing) without splitting
  // again.
  explicit Fields(std::vector<std::string> fields) : f_(std::move(fields)) {}
  // Field n counted from 1; missing fields are empty.
  std::string_view operator[](size_t n) const {
    // n - 1 is unsigned: for n = 0 it wraps to the largest size_t, so field 0 also reads as empty.
    // Example: with fields {"A","B"}, f[2] is "B" and f[3] is empty.
    return n - 1 < f_.size() ? std::string_view(f_[n - 1]) : std::string_view();
  }

 private:
  std::vector<std::string> f_;
};

}  // namespace

// Walks the line once: skips a run of separators, then takes the text up to the next ';'. Example:
// ";A;;B;" gives {"A","B"}, while "" or ";;;" give no fields. Because runs collapse, an empty
// middle field cannot be written as ";;", which is why the file uses "_".
std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ';') ++i;
    // The line ended in separators: stop without adding an empty field.
    if (i >= line.size()) break;
    size_t end = line.find(';', i);
    if (end == std::string_view::npos) end = line.size();
    out.emplace_back(line.substr(i, end - i));
    // i now rests on a ';' or at the end, and the inner loop skips it on the next round.
    i = end;
  }
  return out;
}

// Bytes outside a-z, including those of 0x80 and above, are left as they are.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Example: "9600,N" gives 9600 and "-5" gives 0; a value above 4294967295 wraps modulo 2^32
// because the arithmetic is uint32_t.
uint32_t ParseDecimal(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10u + static_cast<uint32_t>(c - '0');
  }
  return v;
}

HostConfig ParseHostLine(std::string_view rawLine) {
  // The line counts as upper-cased, except the fields that name files and devices: Linux
  // names are case-sensitive, and the system's own names (COMn, \PIPE\...) are compared
  // without regard to case wherever they are used.
  const std::string line(rawLine.substr(0, kHostLineMax));
  // The line was cut to kHostLineMax before splitting, so a field reaching past that length is
  // shortened or lost.
  std::vector<std::string> fields = SplitFields(line);
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t n = i + 1;
    // Fields 1 and 20 to 23 are Device, RequestPipe, WelcomeFile, LogFile and Printer; i is
    // 0-based, hence n = i + 1.
    if (n != 1 && n != 20 && n != 21 && n != 22 && n != 23) fields[i] = UpperAscii(fields[i]);
  }
  const Fields f(std::move(fields));
  HostConfig c;
  c.Device = Optional(f[1], 255);
  // Only the low 8 bits of the number are kept; CheckConfig's separate 5-to-8 rule is what holds
  // real values in range.
  c.DataBits = static_cast<uint8_t>(ParseDecimal(f[2]));
  c.StopBits = static_cast<uint8_t>(ParseDecimal(f[3]));
  c.Parity = FirstChar(f[4]);
  c.CtsRts = FirstChar(f[5]);
  c.XonXoff = FirstChar(f[6]);
  c.Fifo = FirstChar(f[7]);
  // Fields 8 to 13 are the six speeds; a missing field or "_" parses as 0, meaning no entry.
  for (size_t k = 0; k < 6; ++k) c.Speed[k] = ParseDecimal(f[8 + k]);
  c.LineType = FirstChar(f[14]);
  c.InactivityText = Cut(f[15], 15);
  c.DelayText = Cut(f[16], 15);
  c.DcdCheck = FirstChar(f[17]);
  c.PriorityText = Cut(f[18], 2);
  c.LockedConfig = FirstChar(f[19]);
  c.RequestPipe = Optional(f[20], 80);
  c.WelcomeFile = Optional(f[21], 255);
  c.LogFile = Optional(f[22], 80);
  c.Printer = Optional(f[23], 255);
  const uint32_t mode = ParseDecimal(f[24]);
  // Anything outside 1 to 3, a missing field included, falls back to 1.
  c.PrinterMode = (mode >= 1 && mode <= 3) ? static_cast<uint8_t>(mode) : 1;
  // Field 25 may be left out; the recheck interval then takes the same 5000 that HostConfig starts
  // with.
  c.RecheckText = f[25].empty() ? std::string("5000") : Cut(f[25], 15);

  // The test runs on an upper-cased copy because Device keeps its case, so \pipe\x and \PIPE\X
  // both make the line a pipe, whatever field 14 said.
  if (UpperAscii(c.Device).find("\\PIPE\\") != std::string::npos) c.LineType = 'P';
  // A pipe line is forced to carrier checking, also when field 14 itself was P.
  if (c.LineType == 'P') c.DcdCheck = 'Y';
  return c;
}

UserRecord ParseUserLine(std::string_view line) {
  // Nothing is upper-cased here: name and password keep their case, and UserLineKey upper-cases
  // the name for lookups.
  const Fields f(line.substr(0, kUserLineMax));
  UserRecord u;
  u.UserName = Cut(f[1], 40);
  u.Password = Optional(f[2], 40);
  // A password of exactly "*" marks a Linux account; the field is cleared so the record holds no
  // literal password. Optional already turned "_" into empty, so "_" means no password.
  if (u.Password == "*") {
    u.Password.clear();
    u.LinuxAccount = true;
  }
  u.CallbackNumber = Optional(f[3], 40);
  u.ProgramLine = Optional(f[4], 70);
  // The "_"-means-empty test ran first, so a program field of just "_" stays empty; only a '_'
  // inside a longer program line becomes a blank.
  for (char& ch : u.ProgramLine)
    if (ch == '_') ch = ' ';
  u.TaskSwitch = FirstChar(f[5]);
  u.ParameterFile = Optional(f[6], 13);
  u.StartTitle = Optional(f[7], 40);
  return u;
}

// Cut to 40 before upper-casing, the width of UserName, so two names differing only after byte 40
// share one key.
std::string UserLineKey(std::string_view line) {
  const Fields f(line.substr(0, kUserLineMax));
  return UpperAscii(Cut(f[1], 40));
}

// Hands out bytes from buf_, refilling it from source_ when used up. Once ended_ is set, every
// later call returns -1 without calling source_ again. Example: a source giving "AB" then a Ctrl-Z
// yields 'A', 'B', then -1, and bytes after the Ctrl-Z are never returned.
int ConfigLineReader::Get() {
  if (ended_) return -1;
  if (pos_ == len_) {
    len_ = source_(buf_, sizeof buf_);
    pos_ = 0;
    if (len_ == 0) {
      ended_ = true;
      return -1;
    }
  }
  const unsigned char c = static_cast<unsigned char>(buf_[pos_++]);
  // Ctrl-Z ends the file even with bytes left in the buffer.
  if (c == 0x1A) {
    ended_ = true;
    return -1;
  }
  return c;
}

// Returns true for a line ended by a line feed and also for a last line without one; only a call
// that reads no byte at all returns false. Example: "A\r\nBC" gives "A", then "BC", then false.
bool ConfigLineReader::Next(size_t limit, std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    const int c = Get();
    if (c < 0) return any;
    any = true;
    if (c == '\n') return true;
    if (c == '\r') continue;
    // Bytes past limit are still read and dropped, so the next call starts at the next line rather
    // than mid-line.
    if (line->size() < limit) line->push_back(static_cast<char>(c));
  }
}

namespace {

// Skips the host line, then returns the first user line whose name equals name. An empty
// name never matches (a blank line would otherwise be a user without name).
UserRecord FindUserIn(ConfigLineReader& r, std::string_view name) {
  if (name.empty()) return {};
  std::string line;
  if (!r.Next(kHostLineMax, &line)) return {};
  while (r.Next(kUserLineMax, &line)) {
    // name is compared as given, so the caller passes it upper-cased; UserLineKey upper-cases the
    // file's side.
    if (UserLineKey(line) != name) continue;
    // A line without its password field is not an account without password: the file
    // changed after start into something host mode would have refused.
    if (SplitFields(line.substr(0, kUserLineMax)).size() < 2) return {};
    return ParseUserLine(line);
  }
  return {};
}

// Indexed by field number minus 1 in DescribeProblem; 25 host names and 7 user names, matching
// kHostFields and kUserFields.
constexpr const char* kHostFieldNames[] = {
    "device", "data bits", "stop bits", "parity", "CTS/RTS", "XON/XOFF", "FIFO", "speed",
    "speed 2", "speed 3", "speed 4", "speed 5", "speed 6", "line type", "inactivity limit",
    "screen delay", "carrier check", "screen priority", "locked configuration",
    "request pipe", "welcome file", "event log", "printer", "printer mode",
    "recheck interval"};
constexpr const char* kUserFieldNames[] = {"user name", "password", "callback number",
                                           "program", "task switching", "parameter file",
                                           "start title"};
// A host line of 24 fields is complete; field 25, the recheck interval, may be omitted.
constexpr size_t kHostFields = 25, kHostFieldsRequired = 24, kUserFields = 7;

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number that fits 32 bits, within [lo, hi].
bool NumberIn(std::string_view s, uint64_t lo, uint64_t hi) {
  // More than 10 digits is refused before summing, so v stays far below 2^64, and the 0xFFFFFFFF
  // bound then refuses 10-digit values above 32 bits. Example: "4294967296" fails, "0005" passes
  // as 5.
  if (!AllDigits(s) || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v >= lo && v <= hi && v <= 0xFFFFFFFFull;
}

bool OneOf(std::string_view s, std::string_view letters) {
  // Exactly one character out of letters; "YES" or "" fail.
  return s.size() == 1 && letters.find(s[0]) != std::string_view::npos;
}

void CheckHostLine(std::string_view line, std::vector<ConfigProblem>* out) {
  // File-name fields are upper-cased here too, which no rule below sees because none reads fields
  // 1 or 20 to 23.
  const std::vector<std::string> f = SplitFields(UpperAscii(line.substr(0, kHostLineMax)));
  auto bad = [&](size_t n, std::string text) { out->push_back({1, n, std::move(text), true}); };
  // Too few fields gives one problem naming the first missing field, and the per-field rules are
  // skipped. Example: 20 fields reports field 21.
  if (f.size() < kHostFieldsRequired) {
    bad(f.size() + 1, "missing (the host line has " + std::to_string(kHostFieldsRequired) +
                          " fields; write _ for none)");
    return;
  }
  const std::string_view kYesNo = "YN";
  struct Rule {
    size_t field;
    enum { Number, Letters, Letter } kind;
    uint64_t lo, hi;
    std::string_view letters;
    const char* want;
  };
  const Rule rules[] = {
      {2, Rule::Number, 5, 8, {}, "5 to 8"},
      {3, Rule::Number, 1, 2, {}, "1 or 2"},
      {4, Rule::Letters, 0, 0, "NOEMS", "N, O, E, M or S"},
      {5, Rule::Letters, 0, 0, kYesNo, "Y or N"},
      {6, Rule::Letters, 0, 0, kYesNo, "Y or N"},
      {7, Rule::Letter, 0, 0, {}, "one letter"},
      {8, Rule::Number, 0, 0xFFFFFFFF, {}, "a speed in bit/s"},
      {9, Rule::Number, 0, 0xFFFFFFFF, {}, "a speed in bit/s or 0"},
      {10, Rule::Number, 0, 0xFFFFFFFF, {}, "a speed in bit/s or 0"},
      {11, Rule::Number, 0, 0xFFFFFFFF, {}, "a speed in bit/s or 0"},
      {12, Rule::Number, 0, 0xFFFFFFFF, {}, "a speed in bit/s or 0"},
      {13, Rule::Number, 0, 0xFFFFFFFF, {}, "a speed in bit/s or 0"},
      {14, Rule::Letter, 0, 0, {}, "one letter"},
      {15, Rule::Number, 0, 0xFFFFFFFF, {}, "a number of seconds"},
      {16, Rule::Number, 0, 0xFFFFFFFF, {}, "a number of milliseconds"},
      {17, Rule::Letters, 0, 0, kYesNo, "Y or N"},
      {18, Rule::Number, 0, 39, {}, "0 to 39"},
      {19, Rule::Letters, 0, 0, kYesNo, "Y or N"},
      {24, Rule::Number, 1, 3, {}, "1, 2 or 3"},
      {25, Rule::Number, 0, 0xFFFFFFFF, {}, "a number of milliseconds"},
  };
  for (const Rule& r : rules) {
    if (r.field > f.size()) continue;  // only the recheck interval may be left out
    const std::string_view v = f[r.field - 1];
    bool ok = false;
    switch (r.kind) {
      case Rule::Number: ok = NumberIn(v, r.lo, r.hi); break;
      case Rule::Letters: ok = OneOf(v, r.letters); break;
      // Any single A to Z passes; lower case was already upper-cased above.
      case Rule::Letter: ok = v.size() == 1 && v[0] >= 'A' && v[0] <= 'Z'; break;
    }
    if (!ok) bad(r.field, "\"" + std::string(v) + "\" is not " + r.want);
  }
  // A 26th field or more is fatal as well.
  if (f.size() > kHostFields) bad(kHostFields + 1, "more fields than the host line has");
}

}  // namespace

std::vector<ConfigProblem> CheckConfig(
    std::string_view text, const std::function<bool(const std::string&)>& findPrm,
    const std::function<bool(const std::string&)>& accountExists) {
  std::vector<ConfigProblem> out;
  // The lambda copies from the front of text and shrinks it, so each call continues where the last
  // stopped and returns 0 once text is used up.
  ConfigLineReader r([&text](char* buf, size_t n) {
    const size_t k = std::min(n, text.size());
    text.copy(buf, k);
    text.remove_prefix(k);
    return k;
  });
  std::string line;
  if (!r.Next(kHostLineMax, &line)) {
    out.push_back({1, 0, "the host line is missing", true});
    return out;
  }
  CheckHostLine(line, &out);
  std::vector<std::pair<std::string, size_t>> names;
  // n counts every line Next returns, blank ones included, so the reported numbers match the
  // file's lines.
  for (size_t n = 2; r.Next(kUserLineMax, &line); ++n) {
    const std::vector<std::string> f = SplitFields(line.substr(0, kUserLineMax));
    if (f.empty()) continue;  // a blank line
    // A short user line is fatal and skips the remaining checks for that line.
    if (f.size() < kUserFields) {
      out.push_back({n, f.size() + 1,
                     "missing (a user line has " + std::to_string(kUserFields) +
                         " fields; write _ for none)", true});
      continue;
    }
    // Extra fields are reported, but the line is still checked, parsed from its first 7 fields.
    if (f.size() > kUserFields) out.push_back({n, kUserFields + 1, "more fields than a user line has", true});
    const UserRecord u = ParseUserLine(line);
    const std::string key = UpperAscii(u.UserName);
    // Keys are upper-cased, so "bob" and "BOB" collide. The earlier line is the one FindUserIn
    // returns first, hence only a warning.
    if (auto it = std::find_if(names.begin(), names.end(), [&](auto& e) { return e.first == key; });
        it != names.end()) {
      out.push_back({n, 1, "the same name as line " + std::to_string(it->second) +
                               ", which is the one used", false});
    } else {
      names.emplace_back(key, n);
    }
    // accountExists may be empty (the default), and then Linux accounts are not checked.
    if (u.LinuxAccount && accountExists && !accountExists(u.UserName))
      out.push_back({n, 1, "no Linux account is named " + u.UserName, true});
    // Not fatal: the line stays valid, but no typed password can match it.
    if (u.Password.size() > 15)
      out.push_back({n, 2, "longer than the 15 characters a caller can type: nobody can log on as " + u.UserName, false});
    // f[4] is field 5, task switching; f comes from the line in its own case, so a lower-case "y"
    // fails here.
    if (!OneOf(f[4], "YN")) out.push_back({n, 5, "\"" + f[4] + "\" is not Y or N", true});
    if (!u.ParameterFile.empty()) {
      // A name without a dot gets ".PRM"; "ABC.X" is looked up as written.
      const std::string prm = u.ParameterFile.find('.') == std::string::npos
                                  ? u.ParameterFile + ".PRM" : u.ParameterFile;
      if (findPrm && !findPrm(prm)) out.push_back({n, 6, prm + " not found", true});
    }
  }
  return out;
}

std::string FirstConfigLine(std::string_view text) {
  ConfigLineReader r([&text](char* buf, size_t n) {
    const size_t k = std::min(n, text.size());
    text.copy(buf, k);
    text.remove_prefix(k);
    return k;
  });
  std::string line;
  r.Next(kHostLineMax, &line);
  return line;
}

std::string DescribeProblem(const ConfigProblem& p, std::string_view fileName) {
  std::string s = std::string(fileName) + " line " + std::to_string(p.line);
  if (p.field != 0) {
    const bool host = p.line == 1;
    const size_t count = host ? kHostFields : kUserFields;
    s += ", field " + std::to_string(p.field);
    if (p.field <= count) s += std::string(" (") + (host ? kHostFieldNames : kUserFieldNames)[p.field - 1] + ")";
  }
  return s + ": " + p.text;
}

namespace {

// A failed read counts as end of file, so Next returns false and a lookup finds nothing.
ConfigLineReader::Source HandleSource(Handle h) {
  return [h](char* buf, size_t n) -> size_t {
    size_t got = 0;
    if (Failed(Read(h, buf, n, &got))) return 0;
    return got;
  };
}

}  // namespace

// fileText is a by-value view the lambda consumes; the caller's text is left as it was.
UserRecord FindUser(std::string_view fileText, std::string_view name) {
  ConfigLineReader r([&fileText](char* buf, size_t n) {
    const size_t k = std::min(n, fileText.size());
    fileText.copy(buf, k);
    fileText.remove_prefix(k);
    return k;
  });
  return FindUserIn(r, name);
}

// The reader lives in its own block, so it is destroyed before the handle it reads from is closed.
HostConfig ReadHostLine(Handle file) {
  std::string line;
  {
    ConfigLineReader r(HandleSource(file));
    r.Next(kHostLineMax, &line);
  }
  (void)Close(file);
  return ParseHostLine(line);
}

// A file that cannot be opened gives the empty record, the same result as an unknown name.
UserRecord LookupUser(std::string_view name, const std::string& configFile) {
  Handle h = kNoHandle;
  if (Failed(OpenObject(configFile, Access::Read, Share::DenyNone, OpenAction::OpenExisting,
                        false, &h)))
    return {};
  ConfigLineReader r(HandleSource(h));
  UserRecord found = FindUserIn(r, name);
  (void)Close(h);
  return found;
}

}  // namespace telmox
