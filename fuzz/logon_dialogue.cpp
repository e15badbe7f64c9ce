// SPDX-License-Identifier: MIT
// Fuzz target: the whole log-on dialogue (name, password, IEMSI packet, refusals, the
// callback) over a scripted caller line with a manual clock. Byte 0 holds options
// (bit 0: the line was handed over, bit 1: the modem can dial back, bit 2: the line drops
// once the input is used up instead of going quiet); the rest is what the caller sends,
// one byte per read, where 0xFE n stands for n x 4 empty polls (0xFE 0 for 0xFE itself).
// Up to five attempts are made on one connection, as host mode does. Besides "no crash":
//   - a caller is accepted only as a user of the file, and only after typing every
//     character of that user's password in order (edits and empty polls may come between;
//     the user without one is accepted with anything);
//   - no password typed at the prompts is ever written to the event log or the log window;
//   - the whole log-on ends within the overall limit plus the pauses that follow it, and
//     the refusals never exceed four on one connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/callerline.h"
#include "host/eventlog.h"
#include "host/logon.h"
#include "host/modem.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

constexpr const char* kConfig =
    "\\PIPE\\FUZZ;8;1;N;N;N;N;0;0;0;0;0;0;P;600;100;Y;14;N;_;_;_;_;1\n"
    "jane;Zq9x;_;_;Y;_;_\n"
    "open;_;_;_;Y;_;_\n"
    "cb;Kw7v;555-1234;_;Y;_;_\n";

class VirtualClock : public Clock {
 public:
  uint32_t Seconds() override { return ms_ / 1000; }
  uint32_t Millis() override { return ms_; }
  void Sleep(uint32_t ms) override { ms_ += ms; }
  uint32_t ms_ = 0;
};

class NoConsole : public HostConsole {
 public:
  void Select(HostWindow w) override { selected_ = w; }
  HostWindow Selected() const override { return selected_; }
  void Write(std::string_view text) override { shown.append(text); }
  void NewLine() override { shown.push_back('\n'); }
  int ReadKey() override { return -1; }
  void FlushKeys() override {}
  std::string shown;

 private:
  HostWindow selected_ = HostWindow::Log;
};

class ScriptedLine : public CallerLine {
 public:
  ScriptedLine(std::string_view input, bool adopted, bool dropAtEnd)
      : input_(input), adopted_(adopted), dropAtEnd_(dropAtEnd) {}

  int ReadCallerChar() override {
    if (!LineConnected()) return kConnectionLost;
    if (quiet_ > 0) {
      --quiet_;
      clock.Sleep(100);
      return kNoChar;
    }
    if (pos_ >= input_.size()) {
      if (dropAtEnd_) {
        connected_ = false;
        return kConnectionLost;
      }
      clock.Sleep(100);
      return kNoChar;
    }
    const uint8_t c = static_cast<uint8_t>(input_[pos_++]);
    if (c == 0xFE) {
      const uint8_t n = pos_ < input_.size() ? static_cast<uint8_t>(input_[pos_++]) : 0;
      if (n != 0) {
        quiet_ = 4u * n;
        return ReadCallerChar();
      }
    }
    if (c != 0) typed.push_back(static_cast<char>(c));
    return c == 0 ? kNoChar : c;
  }
  void SendText(std::string_view text) override { sent.append(text); }
  void SendLineEnd() override { sent.append("\r\n"); }
  void WriteLineRaw(const void* bytes, size_t n) override {
    sent.append(static_cast<const char*>(bytes), n);
  }
  void FlushLine() override {}
  void DrainLine() override {}
  void DiscardInput() override {}
  // The line stays up while the caller has something to say (or is quiet on it).
  bool LineConnected() override { return connected_ && (pos_ < input_.size() || !dropAtEnd_); }
  void SelectWindow(HostWindow) override {}
  Clock& GetClock() override { return clock; }
  bool IsAdopted() const override { return adopted_; }
  void HangUp() { connected_ = false; }

  VirtualClock clock;
  std::string sent;
  std::string typed;  // the characters the caller's side delivered (empty polls left out)

 private:
  std::string_view input_;
  size_t pos_ = 0;
  unsigned quiet_ = 0;
  bool adopted_, dropAtEnd_;
  bool connected_ = true;
};

class ScriptedModem : public CallerModem {
 public:
  ScriptedModem(ScriptedLine& line, bool canDial) : line_(line) {
    if (canDial) {
      strings.DialPrefix = "ATDT";
      strings.CallbackInit = "ATS0=0";
    }
  }
  void HangUpLine() override { line_.HangUp(); }
  void SendModemString(std::string_view) override {}
  void SetModemWatch(bool) override {}
  const ModemStrings& Strings() const override { return strings; }
  ModemStrings strings;

 private:
  ScriptedLine& line_;
};

// Whether every character of word was typed, in order (the line editor drops control
// characters and Backspace removes what came before, so the password the editor ends up
// with is always such a subsequence of what was typed).
bool TypedInOrder(const std::string& typed, std::string_view word) {
  size_t at = 0;
  for (const char c : typed)
    if (at < word.size() && c == word[at]) ++at;
  return at == word.size();
}

const std::string& ConfigFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/telmox-fuzz-logon-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string file = std::string(dir) + "/TELMOX.CFG";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    const std::string text = kConfig;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const std::string_view said = in.Rest();
  ScriptedLine line(said, options & 1, options & 4);
  ScriptedModem modem(line, options & 2);
  NoConsole console;
  EventLog log("", console, [] { return std::tm{}; });
  LogOn logon(line, modem, log, ConfigFile(), "Fuzz");
  logon.BeginConnection();

  UserRecord user;
  LogOnOutcome outcome = LogOnOutcome::TryAgain;
  for (int attempt = 0; attempt < 5 && outcome == LogOnOutcome::TryAgain && line.LineConnected();
       ++attempt)
    outcome = logon.LogOnCaller(&user);

  if (outcome == LogOnOutcome::Accepted) {
    const std::string name = UpperAscii(user.UserName);
    FUZZ_CHECK(name == "JANE" || name == "OPEN" || name == "CB");
    if (name == "JANE") FUZZ_CHECK(TypedInOrder(line.typed, "Zq9x"));
    if (name == "CB") FUZZ_CHECK(TypedInOrder(line.typed, "Kw7v"));
  }
  // Typed answers are never logged as such (an IEMSI packet is logged with its password
  // field masked, but a caller may put anything into its other fields; the editor makes
  // a packet of "EMSI" typed with control characters or rubbed-out letters between).
  if (!TypedInOrder(line.typed, "EMSI")) {
    FUZZ_CHECK(console.shown.find("Zq9x") == std::string::npos);
    FUZZ_CHECK(console.shown.find("Kw7v") == std::string::npos);
  }
  FUZZ_CHECK(logon.refusedCount <= 4);
  // The limit, then at most a callback's own connection with its limit and the pauses of
  // refusals and hang-ups around them.
  FUZZ_CHECK(line.clock.Millis() <= 2 * kDefaultLogOnLimitMs + 200000);
  return 0;
}
