// SPDX-License-Identifier: MIT
// Modem control and speed detection: the twelve strings of MODEM.CFG, the small command
// language of modem strings (pauses, carriage returns, DTR drop and raise, comments),
// collecting the modem's output, setting line speeds (directly or through the external
// speed setter), finding the caller's speed from CONNECT or by the Enter scan, hang-up.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/config.h"
#include "host/eventlog.h"
#include "host/line.h"
#include "host/spawn.h"
#include "platform/apiret.h"

namespace telmox {

struct ModemStrings {
  std::string AnswerInit, AnswerOff, CallbackInit, DialPrefix, DialSuffix, HangUpString;
  std::array<std::string, 6> ConnectText;
};

inline constexpr size_t kModemStringMax = 80;

// The built-in strings used when MODEM.CFG is missing.
ModemStrings DefaultModemStrings();
// MODEM.CFG: twelve lines; lines 1-6 whole, of lines 7-12 the first ";" field.
ModemStrings ParseModemCfg(ConfigLineReader& reader);

// One action of a modem string.
struct ModemStep {
  enum Kind : uint8_t { Pause, SendRaw, SendEcho, DropDtr, RaiseSignals };
  Kind kind;
  uint32_t value;  // pause in ms, or the byte to send
  bool operator==(const ModemStep&) const = default;
};
// The actions of a modem string: "~" 1000 ms, "^" carriage return, 0xF2 DTR off, 0xF3
// signals on again, ";" ends it, 0x07 sent without echo, the rest with echo; each
// character is followed by a 100 ms pause.
std::vector<ModemStep> CompileModemString(std::string_view s);

// The 80-byte window over the most recent modem output; never holds a zero byte.
class ModemResponse {
 public:
  static constexpr size_t kSize = 80;
  ModemResponse() { Reset(); }
  void Reset() { window_.fill(0x01); }
  // Zeros become 0x01; the window keeps the last 80 bytes.
  void Append(const uint8_t* bytes, size_t n);
  bool Contains(std::string_view text) const;
  std::string_view View() const {
    return {reinterpret_cast<const char*>(window_.data()), window_.size()};
  }

 private:
  std::array<uint8_t, kSize> window_;
};

// Entry k (1..6) is a candidate when its speed is set, its text is not empty and the
// text occurs in the response.
bool ConnectEntryMatches(const HostConfig& cfg, const ModemStrings& ms,
                         const ModemResponse& resp, int k);

// The argument block of the external speed setter for a device, "" when the device is
// neither COM1 nor COM2 (upper-cased first).
std::string RateFixCommand(std::string_view device, uint32_t speed);

enum class SpeedOutcome {
  Found,         // index names the entry
  NoResponse,    // carrier lost before the modem answered; index 1
  CarrierLost,   // the Enter scan lost the carrier
  OperatorExit,  // the operator pressed Esc while the modem was silent
};
struct SpeedResult {
  SpeedOutcome outcome;
  int index;  // 1..6
};

class Modem : public CallerModem {
 public:
  Modem(HostLine& line, EventLog& log, ProgramRunner runner = RunProgramSync)
      : line_(line), log_(log), run_(std::move(runner)) {}

  // Fills strings: empty for all but line type H; MODEM.CFG along DPATH, else defaults.
  void ReadModemStrings();
  void SendModemString(std::string_view s) override;
  // Collects what the modem has sent (one read) into response.
  void ReadModemOutput();
  // Sets the line's bit rate; the external setter when the device request fails.
  ApiRet SetLineSpeed(uint32_t speed, bool flush);
  ApiRet RunRateFix(std::string_view device, uint32_t speed);
  // Line type H: the speed from the modem's CONNECT message.
  SpeedResult MatchConnectSpeed();
  // Other serial lines: tries the speeds until the caller presses Enter.
  SpeedResult ScanSpeed();
  // Starts the Enter scan at the first speed again (every wait cycle).
  void ResetScan() { scanIndex_ = 1; }
  void HangUpLine() override;

  // While on, every carrier test first collects the modem's output.
  void SetModemWatch(bool on) override;
  const ModemStrings& Strings() const override { return strings; }

  ModemStrings strings;
  ModemResponse response;
  std::string lineShortName;  // the first 10 characters of Device

 private:
  void Connected(int k);

  HostLine& line_;
  EventLog& log_;
  ProgramRunner run_;
  int scanIndex_ = 1;
};

}  // namespace telmox
