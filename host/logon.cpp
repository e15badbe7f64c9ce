// SPDX-License-Identifier: MIT
#include "host/logon.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/crc16.h"
#include "platform/account.h"

namespace telmox {
namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc32Table = MakeCrc32Table();

std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

// Start of the text after the n-th "{" (from pos), or npos.
size_t AfterBrace(std::string_view s, int n, size_t pos = 0) {
  for (int i = 0; i < n; ++i) {
    pos = s.find('{', pos);
    if (pos == std::string_view::npos) return pos;
    ++pos;
  }
  return pos;
}

// The text from start up to the next "}" (or the end).
std::string_view FieldAt(std::string_view s, size_t start) {
  if (start == std::string_view::npos) return {};
  const size_t end = s.find('}', start);
  return s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

constexpr std::string_view kCallbackRequest =
    "Hang up the phone line, and prepare your modem for callback!";

}  // namespace

bool EmsiTagAt(std::string_view text, std::string_view tag) {
  return text.substr(0, tag.size()) == tag ||
         (text.size() > 1 && text.substr(1, tag.size()) == tag);
}

uint32_t Crc32Jamcrc(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : data) crc = (crc >> 8) ^ kCrc32Table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF];
  return crc;
}

std::string EmsiCheckDigits(std::string_view packet, bool useCrc32) {
  const std::string_view body = packet.size() > 2 ? packet.substr(2) : std::string_view();
  if (useCrc32) return Hex(Crc32Jamcrc(body), 8);
  uint16_t crc = 0;
  // The direct (table) step needs no two trailing zero bytes: that is the shift-register
  // form of the same CRC. "EMSI_IRQ" gives 8E08 either way.
  for (char ch : body) crc = Crc16Update(crc, static_cast<uint8_t>(ch));
  return Hex(crc, 4);
}

bool PasswordAccepted(const UserRecord& user, std::string_view given) {
  // The comparison runs for a record without user too, so a refusal takes as long.
  const bool equal = PasswordsEqual(given, user.Password);
  if (user.LinuxAccount) return !user.UserName.empty() && AuthenticateAccount(user.UserName, std::string(given));
  return user.Password.empty() || equal;
}

bool PasswordsEqual(std::string_view given, std::string_view expected) {
  // Every byte of the longer text is looked at, whatever differs first.
  const size_t n = std::max(given.size(), expected.size());
  size_t diff = given.size() ^ expected.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = i < given.size() ? static_cast<uint8_t>(given[i]) : 0;
    const uint8_t b = i < expected.size() ? static_cast<uint8_t>(expected[i]) : 0;
    diff |= static_cast<size_t>(a ^ b);
  }
  return diff == 0;
}

IciFields ParseIci(std::string_view packet) {
  IciFields f;
  f.name = UpperAscii(FieldAt(packet, AfterBrace(packet, 1)).substr(0, kTypedNameMax));
  const size_t pw = AfterBrace(packet, 6, 1);
  f.password = std::string(FieldAt(packet, pw).substr(0, kTypedPasswordMax));
  if (pw == std::string_view::npos) {
    f.logCopy = std::string(packet);
  } else {
    const size_t end = packet.find('}', pw);
    f.logCopy = std::string(packet.substr(0, pw)) + "PASSWORD" +
                (end == std::string_view::npos ? std::string() : std::string(packet.substr(end)));
  }
  return f;
}

std::string BuildIsiData(std::string_view ownerText, std::string_view notice, bool callback) {
  std::string d = "{Telmox,2.8}{Linux Remote Access Facility}{}{";
  d += ownerText.substr(0, 50);
  d += "}{00000000}{";
  d += notice;
  d += "}{}{";
  if (callback) d += "CALLBACK";
  d += "}";
  return d;
}

std::string BuildIsiPacket(std::string_view data) {
  return "**EMSI_ISI" + Hex(static_cast<uint32_t>(data.size()), 4) + std::string(data);
}

CallerLineEditor::Result CallerLineEditor::Feed(int c, Effect* fx) {
  *fx = Effect{};
  if (c != 0)
    idle_ = 0;
  else
    ++idle_;
  if (c >= 0x20 && c <= 0xFF) {
    if (text_.size() < limit_) {
      text_.push_back(static_cast<char>(c));
      if (echo_) fx->echo = mask_ ? std::string("*") : std::string(1, static_cast<char>(c));
      if (iemsi_ && EmsiTagAt(text_, "*EMSI")) {
        echo_ = false;  // a packet arrives: neither echoed nor cut
        limit_ = kEmsiPacketMax;
      }
    } else {
      fx->bell = true;
    }
  } else if (c == 0x08) {
    if (text_.empty()) {
      echo_ = true;
      limit_ = max_;
    } else {
      text_.pop_back();
      // Rubbing out the tag's last character (which was echoed) ends the packet: the
      // line is typed again, echoed and cut.
      if (echo_ || text_.empty() || !(iemsi_ && EmsiTagAt(text_, "*EMSI"))) {
        fx->echo = "\b \b";
        echo_ = true;
        limit_ = max_;
      }
    }
  } else if (c == kConnectionLost) {
    return Result::Lost;
  } else if (c == '\r') {
    if (!(iemsi_ && EmsiTagAt(text_, "*EMSI_ACK"))) return Result::Done;
    // An acknowledgement line is dropped; the caller's own line starts afresh.
    text_.clear();
    echo_ = true;
    limit_ = max_;
  }
  if (idle_ > 600 || (iemsi_ && idle_ > 200)) return Result::TimedOut;
  return Result::More;
}

void LogOn::BeginConnection() {
  begun_ = true;
  connectionStart_ = line_.GetClock().Millis();
}

bool LogOn::LimitReached() {
  return logOnLimitMs != 0 && line_.GetClock().Millis() - connectionStart_ >= logOnLimitMs;
}

CallerInput LogOn::ReadCallerLine(size_t maxLength, bool mask, bool iemsiAllowed) {
  CallerLineEditor ed(maxLength, mask, iemsiAllowed);
  CallerLineEditor::Effect fx;
  for (;;) {
    // Typing does not buy time: the limit counts from the connection, whatever arrives.
    if (LimitReached()) return {{}, CallerLineEnd::OverallLimit};
    const CallerLineEditor::Result r = ed.Feed(line_.ReadCallerChar(), &fx);
    if (!fx.echo.empty()) line_.SendText(fx.echo);
    if (fx.bell) {
      line_.FlushLine();
      line_.WriteLineRaw("\x07");
    }
    switch (r) {
      case CallerLineEditor::Result::More: break;
      case CallerLineEditor::Result::Done: return {ed.Text(), CallerLineEnd::Entered};
      case CallerLineEditor::Result::Lost: return {{}, CallerLineEnd::Lost};
      case CallerLineEditor::Result::TimedOut: return {{}, CallerLineEnd::Idle};
    }
  }
}

UserRecord LogOn::ParseIemsiLogon(std::string_view packet, bool callbackMode) {
  const IciFields f = ParseIci(packet);
  log_.LogEvent(" IEMSI: " + f.logCopy);
  UserRecord u;
  if (callbackMode) {
    u.UserName = f.name;
    u.Password = f.password;
    return u;
  }
  if (f.name.empty()) return u;
  u = LookupUser(f.name, configFile_);
  if (!PasswordAccepted(u, f.password)) u.UserName.clear();
  return u;
}

void LogOn::SendEmsiPacket(std::string_view packet, bool useCrc32) {
  const std::string_view body = packet.substr(0, kEmsiPacketMax);
  line_.WriteLineRaw(std::string(body) + EmsiCheckDigits(body, useCrc32) + "\r");
}

void LogOn::SendServerIdentity(const UserRecord& user) {
  const bool callback = !user.CallbackNumber.empty() && CanDial();
  SendEmsiPacket(BuildIsiPacket(BuildIsiData(ownerText_, kIsiNotice, callback)), true);
  line_.GetClock().Sleep(1000);
  line_.DiscardInput();
}

void LogOn::LogAccepted(const UserRecord& user, const std::string& given) {
  log_.LogEvent(" User successfully logged in: " + user.UserName);
  if (user.Password.empty() && !user.LinuxAccount) {
    // What the caller typed may be a password meant for somewhere else: only whether
    // one was given goes into the log.
    log_.LogEvent(std::string(" ID not password protected.  Accepted: ") +
                  (given.empty() ? "no password given" : "a password was given"));
  }
}

void LogOn::SendRefusalNotice() {
  line_.SendLineEnd();
  line_.SendText("You are not authorized!");
  line_.SendLineEnd();
}

LogOnOutcome LogOn::LogOnCaller(UserRecord* user) {
  if (!begun_) BeginConnection();
  line_.SelectWindow(HostWindow::User);
  line_.DrainLine();
  line_.FlushLine();
  line_.SendText(kEmsiRequest);
  line_.SendText("Enter user name: ");
  const CallerInput nameLine = ReadCallerLine(kTypedNameMax, false, true);
  if (nameLine.end == CallerLineEnd::Lost) return CallerLeft();
  if (nameLine.end == CallerLineEnd::OverallLimit) return TimeIsUp(false, {});
  const std::string& line = nameLine.text;

  UserRecord u;
  std::string nameToLog, given;
  const bool iemsi = EmsiTagAt(line, "*EMSI_ICI");
  if (iemsi) {
    const IciFields f = ParseIci(line);
    u = ParseIemsiLogon(line, false);
    // The name is logged only when some user has it (else it may be a mistyped secret).
    nameToLog = !f.name.empty() && !LookupUser(f.name, configFile_).UserName.empty()
                    ? f.name : std::string("UNKNOWN");
    given = f.password;
  } else {
    const std::string name = UpperAscii(std::string_view(line).substr(0, kTypedNameMax));
    // A name no user has may be a password typed into the wrong field: it is not logged.
    nameToLog = "UNKNOWN";
    if (!name.empty()) {
      u = LookupUser(name, configFile_);
      if (!u.UserName.empty()) nameToLog = line;
      line_.SendLineEnd();
      line_.SendText("Enter password:  ");
      const CallerInput password = ReadCallerLine(kTypedPasswordMax, true, false);
      if (password.end == CallerLineEnd::Lost) return CallerLeft();
      if (password.end == CallerLineEnd::OverallLimit) return TimeIsUp(false, {});
      given = password.text;
    }
  }
  // A wrong password and an unknown name are refused alike. The comparison always runs,
  // so the answer takes the same time either way.
  const bool passwordOk = PasswordAccepted(u, given);
  if (u.UserName.empty() || !passwordOk) return Refused(nameToLog, iemsi, u);
  if (!u.CallbackNumber.empty()) {
    *user = u;
    return CallbackDecision(user, iemsi, given);
  }
  if (iemsi) SendServerIdentity(u);
  line_.SelectWindow(HostWindow::Status);
  line_.SendLineEnd();
  LogAccepted(u, given);
  *user = u;
  return LogOnOutcome::Accepted;
}

LogOnOutcome LogOn::CallerLeft() {
  // A caller who hangs up has not tried a wrong password: no refusal is counted.
  log_.LogEvent(" Caller left before logging on");
  return LogOnOutcome::TryAgain;
}

LogOnOutcome LogOn::CloseConnection(bool iemsi, const UserRecord& user) {
  line_.SelectWindow(HostWindow::Status);
  if (iemsi) SendServerIdentity(user);
  line_.GetClock().Sleep(1000);
  if (line_.IsAdopted()) return LogOnOutcome::GiveUp;
  modem_.HangUpLine();
  return LogOnOutcome::TryAgain;
}

LogOnOutcome LogOn::TimeIsUp(bool iemsi, const UserRecord& user) {
  line_.SendLineEnd();
  line_.SendText(kLogOnLimitNotice);
  line_.SendLineEnd();
  log_.LogEvent("#Log-on time limit reached.  Closing connection");
  return CloseConnection(iemsi, user);
}

LogOnOutcome LogOn::Refused(const std::string& nameToLog, bool iemsi, const UserRecord& user) {
  Clock& clock = line_.GetClock();
  log_.LogEvent("#Incorrect login attempt: " + nameToLog);
  if (recordFailure) recordFailure(nameToLog);
  ++refusedCount;
  SendRefusalNotice();
  if (refusedCount > 3) {
    log_.LogEvent("#Incorrect login attempts.  Closing connection");
    return CloseConnection(iemsi, user);
  }
  if (!line_.LineConnected()) return LogOnOutcome::TryAgain;
  clock.Sleep(5000);
  return LogOnOutcome::TryAgain;
}

LogOnOutcome LogOn::CallbackDecision(UserRecord* user, bool iemsi, const std::string& given) {
  Clock& clock = line_.GetClock();
  if (!CanDial()) {
    log_.LogEvent("!Callback requested but Telmox not configured for this");
    line_.SendLineEnd();
    line_.SendText("The configured modem does not support callback processing!");
    line_.SendLineEnd();
    clock.Sleep(1000);
    user->UserName.clear();
    if (line_.IsAdopted()) return LogOnOutcome::GiveUp;
    modem_.HangUpLine();
    return LogOnOutcome::TryAgain;
  }
  if (iemsi) SendServerIdentity(*user);
  log_.LogEvent(" Callback to: " + user->CallbackNumber);
  Callback(*user);
  if (user->UserName.empty()) return LogOnOutcome::TryAgain;
  LogAccepted(*user, given);
  return LogOnOutcome::Accepted;
}

void LogOn::Callback(UserRecord& user) {
  Clock& clock = line_.GetClock();
  auto askToHangUp = [this] {
    line_.SendText(kCallbackRequest);
    line_.SendLineEnd();
  };
  line_.SendLineEnd();
  askToHangUp();
  clock.Sleep(1000);
  modem_.HangUpLine();
  while (line_.LineConnected()) {
    if (log_.debugMode) log_.LogEvent("*User have not hung up the phone line during callback");
    askToHangUp();
    clock.Sleep(5000);
  }
  clock.Sleep(5000);
  modem_.SendModemString(modem_.Strings().CallbackInit);
  while (line_.LineConnected()) {
    askToHangUp();
    clock.Sleep(5000);
  }
  clock.Sleep(15000);
  modem_.SendModemString(modem_.Strings().DialPrefix);
  modem_.SendModemString(user.CallbackNumber);
  modem_.SendModemString(modem_.Strings().DialSuffix);

  modem_.SetModemWatch(true);
  bool carrier = false;
  for (int i = 0; i < 121 && !carrier; ++i) {
    if (i > 0) clock.Sleep(1000);
    carrier = line_.LineConnected();
  }
  modem_.SetModemWatch(false);
  if (!carrier) {
    user.UserName.clear();
    return;
  }

  BeginConnection();  // the call back is a new connection with its own time
  for (int refused = 0; refused <= 3;) {
    clock.Sleep(3000);
    line_.DrainLine();
    line_.FlushLine();
    line_.SendLineEnd();
    line_.SendText(kEmsiRequest);
    line_.SendText("Enter password:  ");
    const CallerInput answer = ReadCallerLine(kTypedPasswordMax, true, true);
    if (answer.end == CallerLineEnd::Lost) break;
    if (answer.end == CallerLineEnd::OverallLimit) {
      line_.SendLineEnd();
      line_.SendText(kLogOnLimitNotice);
      line_.SendLineEnd();
      log_.LogEvent("#Log-on time limit reached.  Closing connection");
      break;
    }
    const std::string& line = answer.text;
    const bool iemsi = EmsiTagAt(line, "*EMSI_ICI");
    const std::string password = iemsi ? ParseIemsiLogon(line, true).Password : line;
    if (PasswordAccepted(user, password)) {
      if (iemsi) {
        user.CallbackNumber.clear();
        SendServerIdentity(user);
      }
      return;
    }
    SendRefusalNotice();
    clock.Sleep(5000);
    ++refused;
  }
  modem_.HangUpLine();
  user.UserName.clear();
}

bool LogOnLimitFromEnvironment(uint32_t* ms) {
  const char* v = std::getenv("TELMOX_LOGON_LIMIT");
  if (!v || !*v) {
    *ms = kDefaultLogOnLimitMs;
    return true;
  }
  uint32_t seconds = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9' || seconds > 86400) return false;
    seconds = seconds * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (seconds == 0 || seconds > 86400) return false;
  *ms = seconds * 1000;
  return true;
}

}  // namespace telmox
