// SPDX-License-Identifier: MIT
// Caller log-on: the user-name and password dialogue with its small line editor, the
// IEMSI log-on packet (ICI) as an alternative, the server identification packet (ISI)
// host mode answers with, the refusal count, and the callback of users who are called
// back before they may work.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/config.h"
#include "host/eventlog.h"
#include "host/callerline.h"
#include "host/modem.h"

namespace telmox {

// "**EMSI_IRQ8E08" and its carriage return: the invitation to send an ICI packet.
inline constexpr std::string_view kEmsiRequest = "**EMSI_IRQ8E08\r";
inline constexpr size_t kEmsiPacketMax = 2048;
inline constexpr size_t kTypedNameMax = 40;
inline constexpr size_t kTypedPasswordMax = 15;

// True when tag starts at the first or second character of text (one or two asterisks).
bool EmsiTagAt(std::string_view text, std::string_view tag);

// CRC-32/JAMCRC: reflected 0xEDB88320, initial 0xFFFFFFFF, no final inversion.
uint32_t Crc32Jamcrc(std::string_view data);
// The check digits of an EMSI packet, taken over the packet from its third character:
// 8 hex digits of CRC-32, or 4 of CRC-16/XMODEM.
std::string EmsiCheckDigits(std::string_view packet, bool useCrc32);

// Whether given is the user's password: PAM decides for a Linux account, else the
// configured password (none configured: anything is accepted).
bool PasswordAccepted(const UserRecord& user, std::string_view given);
// Compares two passwords in a time that does not depend on where they differ.
bool PasswordsEqual(std::string_view given, std::string_view expected);

struct IciFields {
  std::string name;      // upper-cased, at most 40
  std::string password;  // own case, at most 15
  std::string logCopy;   // the packet with its password field replaced by "PASSWORD"
};
// The fields host mode uses from an ICI packet: "{" field 1 is the name, field 6 the password.
IciFields ParseIci(std::string_view packet);

// The data of the ISI packet and the packet before its check digits.
std::string BuildIsiData(std::string_view ownerText, std::string_view notice, bool callback);
std::string BuildIsiPacket(std::string_view data);
inline constexpr std::string_view kIsiNotice = "Remote access to this host";

// The line editor of the log-on prompts, fed one ReadCallerChar result at a time.
class CallerLineEditor {
 public:
  enum class Result { More, Done, Lost, TimedOut };
  struct Effect {
    std::string echo;   // text to send with local echo
    bool bell = false;  // line full: discard waiting input and ring the bell
  };

  CallerLineEditor(size_t maxLength, bool mask, bool iemsiAllowed)
      : max_(maxLength), limit_(maxLength), mask_(mask), iemsi_(iemsiAllowed) {}
  // c: a character 0..255, kNoChar for an empty poll, or kConnectionLost.
  Result Feed(int c, Effect* fx);
  const std::string& Text() const { return text_; }

 private:
  size_t max_, limit_;
  bool mask_, iemsi_;
  bool echo_ = true;
  unsigned idle_ = 0;
  std::string text_;
};

enum class LogOnOutcome { Accepted, TryAgain, GiveUp };

// How a line from the caller ended.
enum class CallerLineEnd {
  Entered,      // Enter (or a complete IEMSI packet)
  Lost,         // the connection went away
  Idle,         // nothing typed for the prompt's idle limit
  OverallLimit  // the time allowed for the whole log-on is up
};
struct CallerInput {
  std::string text;  // empty unless Entered
  CallerLineEnd end = CallerLineEnd::Entered;
};

inline constexpr uint32_t kDefaultLogOnLimitMs = 60000;
inline constexpr std::string_view kLogOnLimitNotice = "Time for logging on is up!";

class LogOn {
 public:
  LogOn(CallerLine& line, CallerModem& modem, EventLog& log, std::string configFile,
        std::string ownerText)
      : line_(line), modem_(modem), log_(log), configFile_(std::move(configFile)),
        ownerText_(std::move(ownerText).substr(0, 50)) {}

  // A caller is connected: the time allowed for logging on starts now.
  void BeginConnection();
  // One log-on attempt on a connected line; *user is the accepted user.
  LogOnOutcome LogOnCaller(UserRecord* user);
  // A line from the caller, ended by Enter, a lost connection or a time limit.
  CallerInput ReadCallerLine(size_t maxLength, bool mask, bool iemsiAllowed);
  UserRecord ParseIemsiLogon(std::string_view packet, bool callbackMode);
  void SendServerIdentity(const UserRecord& user);
  void SendEmsiPacket(std::string_view packet, bool useCrc32);
  // Calls the user back; on failure UserName is made empty.
  void Callback(UserRecord& user);

  // Refusals on this connection; reset at the start of every wait cycle.
  int refusedCount = 0;
  // The time a caller has from connecting to being logged on (and again after a
  // callback); a caller who has not finished by then is told and hung up.
  uint32_t logOnLimitMs = kDefaultLogOnLimitMs;
  // Called with the logged name of every refused log-on (host mode writes btmp).
  std::function<void(const std::string&)> recordFailure;

 private:
  bool LimitReached();
  LogOnOutcome CloseConnection(bool iemsi, const UserRecord& user);
  LogOnOutcome Refused(const std::string& nameToLog, bool iemsi, const UserRecord& user);
  LogOnOutcome CallerLeft();
  LogOnOutcome TimeIsUp(bool iemsi, const UserRecord& user);
  LogOnOutcome CallbackDecision(UserRecord* user, bool iemsi, const std::string& given);
  void LogAccepted(const UserRecord& user, const std::string& given);
  void SendRefusalNotice();
  bool CanDial() const {
    return !modem_.Strings().DialPrefix.empty() || !modem_.Strings().DialSuffix.empty();
  }

  CallerLine& line_;
  CallerModem& modem_;
  EventLog& log_;
  std::string configFile_;
  std::string ownerText_;
  bool begun_ = false;
  uint32_t connectionStart_ = 0;
};

// Seconds from TELMOX_LOGON_LIMIT (1..86400); the default when unset; false when the
// value is not such a number.
bool LogOnLimitFromEnvironment(uint32_t* ms);

}  // namespace telmox
