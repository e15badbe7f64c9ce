// SPDX-License-Identifier: MIT
#include "host/modem.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/pipe.h"

namespace telmox {

// The built-in set used for line type H when MODEM.CFG cannot be found or opened; its last connect
// text is empty, so entry 6 can never match in ConnectEntryMatches.
ModemStrings DefaultModemStrings() {
  ModemStrings m;
  m.AnswerInit = "ATS0=1^";
  m.AnswerOff = "ATS0=0^";
  m.CallbackInit = "ATS0=0^";
  m.DialPrefix = "ATDT";
  m.DialSuffix = "^";
  m.HangUpString = "\xF2~~~+++~~~ATH0=0\xF3^";
  m.ConnectText = {"CONNECT 19200", "CONNECT 9600", "CONNECT 2400", "CONNECT 1200", "CONNECT",
                   ""};
  return m;
}

ModemStrings ParseModemCfg(ConfigLineReader& reader) {
  ModemStrings m;
  // Lines are consumed in the order of these six pointers, so the first six lines of the file fill
  // AnswerInit through HangUpString in that order, each kept whole.
  std::string* whole[6] = {&m.AnswerInit, &m.AnswerOff,  &m.CallbackInit,
                           &m.DialPrefix, &m.DialSuffix, &m.HangUpString};
  std::string line;
  for (std::string* s : whole) {
    // A file that ends early returns what was read so far; the fields not yet reached stay empty
    // rather than taking the built-in defaults.
    if (!reader.Next(kModemStringMax, &line)) return m;
    *s = line;
  }
  for (std::string& text : m.ConnectText) {
    if (!reader.Next(kModemStringMax, &line)) return m;
    const std::vector<std::string> f = SplitFields(line);
    // A line with no fields leaves that connect text empty, which disables the entry in
    // ConnectEntryMatches.
    text = f.empty() ? std::string() : f[0];
  }
  return m;
}

// Each character yields one step followed by a 100 ms pause, so "AT^" becomes echo 'A', pause 100,
// echo 'T', pause 100, raw 0x0D, pause 100.
std::vector<ModemStep> CompileModemString(std::string_view s) {
  std::vector<ModemStep> steps;
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      // A tilde waits 1100 ms in all: its own 1000 plus the 100 added after every step.
      case '~': steps.push_back({ModemStep::Pause, 1000}); break;
      case '^': steps.push_back({ModemStep::SendRaw, 0x0D}); break;
      case 0xF2: steps.push_back({ModemStep::DropDtr, 0}); break;
      case 0xF3: steps.push_back({ModemStep::RaiseSignals, 0}); break;
      // Returns before the trailing pause is added, so nothing from the semicolon onward is sent.
      case ';': return steps;
      case 0x07: steps.push_back({ModemStep::SendRaw, 0x07}); break;
      default: steps.push_back({ModemStep::SendEcho, c}); break;
    }
    steps.push_back({ModemStep::Pause, 100});
  }
  return steps;
}

// Shifts the window left by n and writes the new bytes at its end, so it always holds the newest
// 80 bytes; with n = 5, bytes 5..79 move to 0..74 and the new bytes fill 75..79.
void ModemResponse::Append(const uint8_t* bytes, size_t n) {
  // For n >= 80 only the last 80 input bytes matter: with n = 100 the pointer skips 20 bytes, n
  // becomes 80, and the copy below moves nothing.
  if (n >= kSize) {
    bytes += n - kSize;
    n = kSize;
  }
  std::copy(window_.begin() + static_cast<ptrdiff_t>(n), window_.end(), window_.begin());
  // Zero bytes are stored as 0x01, the same filler Reset uses.
  for (size_t i = 0; i < n; ++i) window_[kSize - n + i] = bytes[i] ? bytes[i] : 0x01;
}

bool ModemResponse::Contains(std::string_view text) const {
  return View().find(text) != std::string_view::npos;
}

bool ConnectEntryMatches(const HostConfig& cfg, const ModemStrings& ms,
                         const ModemResponse& resp, int k) {
  // k is one-based, so entry k reads Speed[k-1] and ConnectText[k-1] and must be 1..6; a zero
  // speed marks an unused entry.
  const size_t i = static_cast<size_t>(k - 1);
  return cfg.Speed[i] != 0 && !ms.ConnectText[i].empty() && resp.Contains(ms.ConnectText[i]);
}

std::string RateFixCommand(std::string_view device, uint32_t speed) {
  // The device name is compared after upper-casing, so "com2" with 9600 gives "RateFix! 2 9600!!",
  // whose "!" marks become NUL when the runner turns the block into arguments.
  const std::string dev = UpperAscii(device);
  char digit;
  if (dev == "COM1") {
    digit = '1';
  } else if (dev == "COM2") {
    digit = '2';
  } else {
    return {};
  }
  return std::string("RateFix! ") + digit + " " + std::to_string(speed) + "!!";
}

void Modem::ReadModemStrings() {
  // Cleared first so that a line of any type other than H ends with all strings empty.
  strings = ModemStrings{};
  if (line_.Config().LineType != 'H') return;
  // Defaults are set before the search, so a missing file or a failed open leaves them in place,
  // while an opened file replaces them all.
  strings = DefaultModemStrings();
  const std::string path = SearchPath("MODEM.CFG", "DPATH");
  if (path.empty()) return;
  Handle h = kNoHandle;
  if (Failed(OpenObject(path, Access::Read, Share::DenyNone, OpenAction::OpenExisting, false,
                        &h)))
    return;
  // The reader pulls file bytes through this callback, which reports 0 bytes when a read fails.
  ConfigLineReader r([h](char* buf, size_t n) -> size_t {
    size_t got = 0;
    return Failed(Read(h, buf, n, &got)) ? 0 : got;
  });
  // The handle is closed only after parsing, since the callback reads through h until
  // ParseModemCfg returns.
  strings = ParseModemCfg(r);
  (void)Close(h);
}

void Modem::SendModemString(std::string_view s) {
  Clock& clock = line_.GetClock();
  // Runs the compiled steps in order, sleeping on the line's clock for each pause, so a string
  // takes at least the sum of its pauses.
  for (const ModemStep& step : CompileModemString(s)) {
    switch (step.kind) {
      case ModemStep::Pause: clock.Sleep(step.value); break;
      case ModemStep::SendRaw: {
        const auto b = static_cast<char>(step.value);
        // Raw steps (carriage return and 0x07) go through WriteLineRaw, while echoed characters go
        // through SendText.
        line_.WriteLineRaw(&b, 1);
        break;
      }
      case ModemStep::SendEcho: {
        const auto b = static_cast<char>(step.value);
        line_.SendText(std::string_view(&b, 1));
        break;
      }
      case ModemStep::DropDtr:
        // Without a serial device the DTR steps do nothing.
        if (line_.serial) (void)line_.serial->SetModemLines(0, kModemDtr);
        break;
      case ModemStep::RaiseSignals:
        // Restores the line's saved modem-line state rather than raising DTR alone.
        if (line_.serial) (void)line_.serial->SetModemLines(line_.modemLines, 0);
        break;
    }
  }
}

void Modem::ReadModemOutput() {
  uint8_t buf[1024];
  size_t got = 0;
  // A failed read or one that returns nothing leaves the response unchanged.
  if (Failed(ReadSerial(line_.handle, line_.serial.get(), buf, sizeof buf, &got)) || got == 0)
    return;
  // The logged copy stops at the first zero byte, while the response gets every byte, with zeros
  // turned into 0x01.
  if (log_.debugMode) {
    size_t text = 0;
    while (text < got && buf[text] != 0) ++text;
    log_.LogEvent("*Modem response ->" +
                  std::string(reinterpret_cast<const char*>(buf), text) +
                  "<- end of modem response");
  }
  response.Append(buf, got);
}

ApiRet Modem::SetLineSpeed(uint32_t speed, bool flush) {
  if (log_.debugMode) {
    log_.LogEvent("*Trying to set baudrate to " + std::to_string(speed));
  }
  // The device request takes any rate the device can do; the external setter is the
  // way out for rates it refuses.
  ApiRet r = ApiRet::InvalidFunction;
  // r starts as InvalidFunction, so a line without a serial device goes straight to the external
  // setter.
  if (line_.serial) r = line_.serial->SetBitRate(speed);
  if (Failed(r)) r = RunRateFix(lineShortName, speed);
  // The line is flushed only when one of the two ways succeeded.
  if (!Failed(r) && flush) line_.FlushLine();
  return r;
}

ApiRet Modem::RunRateFix(std::string_view device, uint32_t speed) {
  const std::string command = RateFixCommand(device, speed);
  // An empty command means the device is neither COM1 nor COM2.
  if (command.empty()) {
    log_.LogEvent("!Can not run RateFix for device " + UpperAscii(device));
    return ApiRet::InvalidParameter;
  }
  if (log_.debugMode) {
    log_.LogEvent("*Running RateFix: " + command);
  }
  // run_ is RunProgramSync unless the constructor was given another runner; false covers a program
  // that could not start or that ended with a nonzero code.
  if (!run_("RateFix.EXE", command)) {
    log_.LogEvent("!Failed to run RateFix");
    return ApiRet::GeneralFailure;
  }
  return ApiRet::Ok;
}

void Modem::SetModemWatch(bool on) {
  // The watch captures this, so it has to be switched off before the Modem goes away if the line
  // can still call it.
  if (on)
    line_.modemWatch = [this] { ReadModemOutput(); };
  else
    line_.modemWatch = nullptr;
}

void Modem::Connected(int k) {
  // k is one-based; the reported speed is the configured one for that entry.
  const uint32_t speed = line_.Config().Speed[static_cast<size_t>(k - 1)];
  log_.LogEvent(" Connection established at " + std::to_string(speed));
  HostConsole& con = line_.Console();
  con.Write("Connection established at " + std::to_string(speed) + " baud");
  con.NewLine();
}

SpeedResult Modem::MatchConnectSpeed() {
  HostConsole& con = line_.Console();
  Clock& clock = line_.GetClock();
  con.Write("Carrier detected.  Waiting for modem response.");
  con.NewLine();
  ReadModemOutput();
  int matches = 0;
  int k = 0;
  // k walks entries 1..6 over the collected response; k above 6 means no entry matched on this
  // pass, so the carrier and Esc are checked, output is read again after a second, and the walk
  // restarts at 1.
  for (;;) {
    ++k;
    if (k <= 6) {
      if (!ConnectEntryMatches(line_.Config(), strings, response, k)) continue;
      ++matches;
      clock.Sleep(1000);
      ReadModemOutput();
      // Two matches are needed: after the first, the response is read again a second later and the
      // walk restarts at entry 1, so the second match may be an earlier, more specific entry; with
      // the defaults, "CONNECT 9600" matches entry 2 before the bare "CONNECT" of entry 5, so k =
      // 2 wins.
      if (matches >= 2) break;
      k = 0;  // search again from the top in the fuller response
      continue;
    }
    // A lost carrier before a second match falls back to entry 1's speed and reports NoResponse.
    if (!line_.LineConnected()) {
      log_.LogEvent(" No modem response");
      (void)SetLineSpeed(line_.Config().Speed[0], true);
      Connected(1);
      return {SpeedOutcome::NoResponse, 1};
    }
    // Esc is read only while this line holds the keyboard focus.
    if (line_.hasKeyboardFocus && con.ReadKey() == 0x1B) return {SpeedOutcome::OperatorExit, 0};
    clock.Sleep(1000);
    ReadModemOutput();
    k = 0;
  }
  (void)SetLineSpeed(line_.Config().Speed[static_cast<size_t>(k - 1)], true);
  // k still names the entry of the second match, because the loop breaks before k is reset.
  Connected(k);
  return {SpeedOutcome::Found, k};
}

SpeedResult Modem::ScanSpeed() {
  const HostConfig& cfg = line_.Config();
  HostConsole& con = line_.Console();
  con.NewLine();
  con.NewLine();
  // Steps cyclically to the next entry with a nonzero speed, 6 wrapping to 1 through k % 6 + 1,
  // and gives 0 when six steps find none; with speeds only at entries 2 and 4, nextIndex(4) gives
  // 2.
  auto nextIndex = [&cfg](int k) {
    for (int step = 0; step < 6; ++step) {
      k = k % 6 + 1;
      if (cfg.Speed[static_cast<size_t>(k - 1)] != 0) return k;
    }
    return 0;
  };
  // An out-of-range index restarts from 6 so the first entry tried is 1; an in-range index on an
  // unused entry moves on to the next used one.
  if (scanIndex_ < 1 || scanIndex_ > 6 || cfg.Speed[static_cast<size_t>(scanIndex_ - 1)] == 0)
    scanIndex_ = nextIndex(scanIndex_ < 1 || scanIndex_ > 6 ? 6 : scanIndex_);
  if (scanIndex_ == 0) {
    // No speed configured: nothing to scan, the line keeps the rate it has.
    scanIndex_ = 1;
    log_.LogEvent(" Connection established");
    return {SpeedOutcome::Found, 1};
  }
  // Each pass sets one speed, prompts the caller and waits; without a clean Enter it moves to the
  // next used speed, cycling until Enter or carrier loss.
  for (;;) {
    const int k = scanIndex_;
    const uint32_t speed = cfg.Speed[static_cast<size_t>(k - 1)];
    (void)SetLineSpeed(speed, true);
    line_.WriteLineRaw("\x1b[2J\x0c\x08");
    line_.SendText("Press Enter to continue...");
    line_.SendLineEnd();
    char text[32];
    std::snprintf(text, sizeof text, "Scanning baudrate %6u", static_cast<unsigned>(speed));
    con.Write(text);
    con.NewLine();
    // The wait is counted in empty reads and is longer at slow rates: 300 gives 10 + 13 = 23
    // polls, 19200 gives 10; speed is nonzero here because nextIndex picks only used entries.
    uint32_t polls = 10 + 4000 / speed;
    line_.FlushLine();
    bool enter = false;
    for (;;) {
      const int c = line_.ReadCallerChar();
      // Only empty reads use up polls; other characters keep the wait going.
      if (c == kNoChar) --polls;
      if (!line_.LineConnected()) {
        log_.LogEvent(" Could not establish correct baudrate");
        // The index reported is the speed being tried when the carrier dropped.
        return {SpeedOutcome::CarrierLost, k};
      }
      uint16_t errors = 0;
      if (line_.serial) (void)line_.serial->TakeLineErrors(&errors);
      // An Enter garbled by a wrong bit rate may still read as CR: only a clean one counts.
      if (c == '\r' && errors == 0) {
        enter = true;
        break;
      }
      if (polls == 0) break;
    }
    if (enter) {
      Connected(k);
      return {SpeedOutcome::Found, k};
    }
    // scanIndex_ persists across calls, so a later call starts from the speed last tried or found
    // until ResetScan sets it back to 1.
    scanIndex_ = nextIndex(k);
  }
}

void Modem::HangUpLine() {
  Clock& clock = line_.GetClock();
  // Modem lines send the configured hang-up string and wait a second; pipe lines get the
  // end-of-session record instead.
  if (!line_.IsPipeLine()) {
    SendModemString(strings.HangUpString);
    clock.Sleep(1000);
    return;
  }
  static const uint8_t kEndOfSession[7] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  size_t written = 0;
  (void)Write(line_.handle, kEndOfSession, sizeof kEndOfSession, &written);
  (void)DrainOutput(line_.handle);
  // The wait follows the drain, so the record has been passed on before the pipe is disconnected.
  clock.Sleep(1000);
  line_.DisconnectPipe();
  line_.pipeConnected = false;
}

}  // namespace telmox
