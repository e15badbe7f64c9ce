// SPDX-License-Identifier: MIT
#include "host/logon.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "host_support.h"
#include "tests/fakes/modem_sim.h"

using namespace telmox;
using telmox::testing::ManualHostClock;
using telmox::testing::ModemSim;
using telmox::testing::RecordingConsole;
using telmox::testing::TempDir;

namespace {

// Textbook bit-by-bit CRC-32 without the final inversion, as an oracle.
uint32_t BitwiseJamcrc(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char sc : s) {
    const auto c = static_cast<unsigned char>(sc);
    crc ^= c;
    // Shifts each bit out at the low end, folding in the reflected polynomial whenever that bit
    // was 1.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Formats as exactly eight upper-case hex digits with leading zeros, the same form as the long
// check digits; 0x340BC6D9 gives "340BC6D9".
std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

TEST(EmsiChecks, CrcValues) {
  EXPECT_EQ(Crc32Jamcrc("123456789"), 0x340BC6D9u);  // the published check value
  EXPECT_EQ(Crc32Jamcrc("EMSI_ISI0010{x}"), BitwiseJamcrc("EMSI_ISI0010{x}"));
  // With false the check is four hex digits over the whole text. With true it is eight digits: the
  // CRC of the text after the leading two asterisks, so "**AB" is checked over "AB".
  EXPECT_EQ(EmsiCheckDigits("**EMSI_IRQ", false), "8E08");
  EXPECT_EQ(std::string(kEmsiRequest), "**EMSI_IRQ" + EmsiCheckDigits("**EMSI_IRQ", false) + "\r");
  EXPECT_EQ(EmsiCheckDigits("**AB", true), Hex8(BitwiseJamcrc("AB")));
}

// The name field is cut to 50 characters, and true puts CALLBACK in the last field. The packet
// header carries the data length as four hex digits. Here the length is 12+30+2+52+10+3+2+2 = 113,
// that is "0071".
TEST(EmsiPackets, IsiData) {
  EXPECT_EQ(BuildIsiData("Operator", "Note", true),
            "{Telmox,2.8}{Linux Remote Access Facility}{}{Operator}{00000000}{Note}{}{CALLBACK}");
  const std::string data = BuildIsiData(std::string(60, 'o'), "N", false);
  EXPECT_EQ(data, "{Telmox,2.8}{Linux Remote Access Facility}{}{" + std::string(50, 'o') +
                      "}{00000000}{N}{}{}");
  EXPECT_EQ(data.size(), 0x71u);
  EXPECT_EQ(BuildIsiPacket(data), "**EMSI_ISI0071" + data);
}

// The user name is upper-cased and cut to 40 characters; the password keeps its case and is cut to
// 15. The log copy is the packet with the password field's text replaced by PASSWORD. This holds
// for one or two leading asterisks, an empty field and an unterminated last field. A packet
// without the password field is copied unchanged.
TEST(EmsiPackets, IciFieldsTable) {
  struct Row {
    const char* name;
    std::string packet;
    std::string user, password, logCopy;
  } rows[] = {
      {"two asterisks", "**EMSI_ICI0030{jane}{al}{loc}{1}{2}{Secret}{}{ZAP}{}ABCD",
       "JANE", "Secret", "**EMSI_ICI0030{jane}{al}{loc}{1}{2}{PASSWORD}{}{ZAP}{}ABCD"},
      {"one asterisk", "*EMSI_ICI0030{Bob}{}{}{}{}{pw}", "BOB", "pw",
       "*EMSI_ICI0030{Bob}{}{}{}{}{PASSWORD}"},
      {"empty password field", "**EMSI_ICI0030{bob}{}{}{}{}{}{}", "BOB", "",
       "**EMSI_ICI0030{bob}{}{}{}{}{PASSWORD}{}"},
      {"too few fields", "**EMSI_ICI0030{bob}{}", "BOB", "", "**EMSI_ICI0030{bob}{}"},
      {"cut to 40 and 15", "**EMSI_ICI{" + std::string(45, 'n') + "}{}{}{}{}{" +
                               std::string(20, 'P') + "}",
       std::string(40, 'N'), std::string(15, 'P'),
       "**EMSI_ICI{" + std::string(45, 'n') + "}{}{}{}{}{PASSWORD}"},
      {"unterminated password", "**EMSI_ICI{a}{}{}{}{}{pass", "A", "pass",
       "**EMSI_ICI{a}{}{}{}{}{PASSWORD"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const IciFields f = ParseIci(r.packet);
    EXPECT_EQ(f.name, r.user);
    EXPECT_EQ(f.password, r.password);
    EXPECT_EQ(f.logCopy, r.logCopy);
  }
}

// The comparison is case-sensitive and needs equal lengths, so a trailing NUL byte makes "a\0"
// differ from "a".
TEST(Passwords, EqualityTable) {
  struct Row {
    std::string given, expected;
    bool equal;
  } rows[] = {{"pw", "pw", true},   {"pw", "PW", false}, {"pw", "pwx", false},
              {"pwx", "pw", false}, {"", "", true},      {"", "a", false},
              {std::string("a\0", 2), "a", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given + "|" + r.expected);
    EXPECT_EQ(PasswordsEqual(r.given, r.expected), r.equal);
  }
}

// Each byte is fed in turn, echo text and bells are summed, and feeding stops at the first result
// other than More. With IEMSI on, a leading "**EMSI" or "*EMSI" starts a packet: only the tag is
// echoed (masked as asterisks when masking) and the rest is neither echoed nor cut to the maximum.
// An acknowledgement line is dropped whole. Rubbing out into the tag ends packet mode, so later
// characters are counted and belled again.
TEST(CallerLineEditor, Table) {
  struct Row {
    const char* name;
    size_t max;
    bool mask, iemsi;
    std::string input;  // "\0" is an empty poll
    CallerLineEditor::Result result;
    std::string text, echo;
    int bells;
    bool thenLost = false;  // the connection is lost after the input
  } rows[] = {
      {"plain line", 40, false, false, "abc\r", CallerLineEditor::Result::Done, "abc", "abc", 0},
      {"masked", 15, true, false, "pw\r", CallerLineEditor::Result::Done, "pw", "**", 0},
      {"backspace, also on an empty line", 40, false, false, "\bab\b\r",
       CallerLineEditor::Result::Done, "a", "ab\b \b", 0},
      {"full line rings the bell and keeps the first characters", 3, false, false, "abcd\r",
       CallerLineEditor::Result::Done, "abc", "abc", 1},
      {"control characters are ignored", 40, false, false, std::string("a\x01\x1b\n\r", 5),
       CallerLineEditor::Result::Done, "a", "a", 0},
      {"a packet is neither echoed nor cut", 15, false, true,
       "**EMSI_ICI{jane}{}{}{}{}{pw}\r", CallerLineEditor::Result::Done,
       "**EMSI_ICI{jane}{}{}{}{}{pw}", "**EMSI", 0},
      {"one asterisk starts a packet too", 40, false, true, "*EMSI_ICI{x}\r",
       CallerLineEditor::Result::Done, "*EMSI_ICI{x}", "*EMSI", 0},
      {"an acknowledgement line is dropped", 15, true, true, "**EMSI_ACKA490\rpw\r",
       CallerLineEditor::Result::Done, "pw", "********", 0},
      {"packet text without IEMSI is an ordinary line", 5, false, false, "**EMSI_ICI\r",
       CallerLineEditor::Result::Done, "**EMS", "**EMS", 5},
      {"connection lost", 40, false, false, "ab", CallerLineEditor::Result::Lost, "ab", "ab", 0,
       true},
      {"0xFF is a character", 40, false, false, "a\xFF\r", CallerLineEditor::Result::Done,
       "a\xFF", "a\xFF", 0},
      {"rubbing out the tag ends the packet", 6, false, true, "*EMSIx\b\babcd\r",
       CallerLineEditor::Result::Done, "*EMSab", "*EMSI\b \bab", 2},
      {"idle at the name prompt", 40, false, true, std::string(200, '\0') + "a" +
                                                       std::string(201, '\0'),
       CallerLineEditor::Result::TimedOut, "a", "a", 0},
      {"idle at the password prompt", 15, true, false, std::string(601, '\0'),
       CallerLineEditor::Result::TimedOut, "", "", 0},
      {"600 empty polls are still within the limit", 15, true, false,
       std::string(600, '\0') + "\r", CallerLineEditor::Result::Done, "", "", 0},
  };
  // At the name prompt setup 201 empty polls after the last character time out. At the password
  // prompt setup 600 pass and 601 time out.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CallerLineEditor ed(r.max, r.mask, r.iemsi);
    CallerLineEditor::Effect fx;
    CallerLineEditor::Result res = CallerLineEditor::Result::More;
    std::string echo;
    int bells = 0;
    std::vector<int> fed(r.input.begin(), r.input.end());
    // Bytes from a std::string may be negative; masking turns '\xFF' into 255 so it is a character
    // and never equals kConnectionLost.
    for (int& c : fed) c &= 0xFF;
    if (r.thenLost) fed.push_back(kConnectionLost);
    for (int c : fed) {
      res = ed.Feed(c, &fx);
      echo += fx.echo;
      bells += fx.bell;
      if (res != CallerLineEditor::Result::More) break;
    }
    EXPECT_EQ(res, r.result);
    EXPECT_EQ(ed.Text(), r.text);
    EXPECT_EQ(echo, r.echo);
    EXPECT_EQ(bells, r.bells);
  }
}

// Log-on against the simulated modem. The caller's input is sent at the first empty poll
// after each line flush (the start of the dialogue, and each callback password prompt).
class LogOnTest : public ::testing::Test {
 protected:
  // The first config line describes the line; each further line is a user record with name,
  // password and callback number among its fields. "open" has "_" as its password and is accepted
  // without one, and "cb" gets called back at 555-1234.
  void SetUp() override {
    configFile = dir.Write("TELMOX.CFG",
                           "COM1;8;1;N;N;N;N;2400;0;0;0;0;0;H\n"
                           "jane;pw;_;_;Y;_;_\n"
                           "open;_;_;_;Y;_;_\n"
                           "cb;pw;555-1234;_;Y;_;_\n");
    sim = ModemSim::Create();
    cfg.LineType = 'H';
    cfg.Speed = {2400, 0, 0, 0, 0, 0};
    line = std::make_unique<HostLine>(cfg, con, clock.host);
    line->handle = sim->LineHandle();
    line->serial = sim;
    modem = std::make_unique<Modem>(*line, log);
    modem->strings = DefaultModemStrings();
    logon = std::make_unique<LogOn>(*line, *modem, log, configFile, "Operator");
    // Input is timed by the clock: a 3000 ms sleep precedes each callback password prompt and arms
    // the hook. The next 100 ms empty poll then sends the next queued input. armed starts true, so
    // the first poll of a dialogue sends the first entry.
    clock.manual.OnSleep([this](uint32_t ms) {
      if (ms == 3000) armed = true;  // the callback's password prompt follows
      if (ms == 100 && armed && !inputs.empty()) {
        sim->CallerSends(inputs.front());
        inputs.pop_front();
        armed = false;
      }
    });
    sim->Ring("");
  }
  // Objects go in reverse order of their dependencies (LogOn uses Modem, and both use the line)
  // before the simulator is shut down.
  void TearDown() override {
    logon.reset();
    modem.reset();
    line.reset();
    sim->Shutdown();
  }
  // The log's clock returns a zeroed std::tm, so every entry carries the same 23-character prefix,
  // which is stripped here.
  std::string LogText() {
    std::string s = con.shown[HostWindow::Log];
    for (size_t at; (at = s.find("1900-01-00 00:00:00 => ")) != std::string::npos;) s.erase(at, 23);
    return s;
  }
  size_t Sleeps(uint32_t ms) {
    const std::vector<uint32_t> sleeps = clock.manual.Sleeps();
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), ms));
  }

  TempDir dir;
  std::string configFile;
  std::shared_ptr<ModemSim> sim;
  HostConfig cfg;
  RecordingConsole con;
  ManualHostClock clock;
  EventLog log{"", con, [] { return std::tm{}; }};
  std::unique_ptr<HostLine> line;
  std::unique_ptr<Modem> modem;
  std::unique_ptr<LogOn> logon;
  std::deque<std::string> inputs;
  bool armed = true;
};

// Every dialogue starts with the EMSI request and the name prompt. Unknown names still get a
// password prompt, so the caller cannot tell which names exist. A refusal counts once and costs
// one 5000 ms pause, and no typed text is ever written to the log.
TEST_F(LogOnTest, TypedLogOnTable) {
  struct Row {
    const char* name;
    std::string input;
    LogOnOutcome outcome;
    std::string user;
    std::string callerSees;  // bytes after the invitation and the name prompt
    std::string logged;
  } rows[] = {
      {"right password", "jane\rpw\r", LogOnOutcome::Accepted, "jane",
       "jane\r\nEnter password:  **\r\n", "\n User successfully logged in: jane"},
      {"wrong password", "Jane\rPW\r", LogOnOutcome::TryAgain, "",
       "Jane\r\nEnter password:  **\r\nYou are not authorized!\r\n",
       "\n#Incorrect login attempt: Jane"},
      {"unknown names get the password prompt too and are not logged", "nobody\rx\r",
       LogOnOutcome::TryAgain, "", "nobody\r\nEnter password:  *\r\nYou are not authorized!\r\n",
       "\n#Incorrect login attempt: UNKNOWN"},
      {"a password typed as the name is not logged", "my-other-secret\r\r",
       LogOnOutcome::TryAgain, "", "my-other-secret\r\nEnter password:  \r\nYou are not authorized!\r\n",
       "\n#Incorrect login attempt: UNKNOWN"},
      {"0xFF typed in the name is a character, not a lost connection", "ja\xFFne\rpw\r",
       LogOnOutcome::TryAgain, "", "ja\xFFne\r\nEnter password:  **\r\nYou are not authorized!\r\n",
       "\n#Incorrect login attempt: UNKNOWN"},
      {"an empty name is refused at once", "\r", LogOnOutcome::TryAgain, "",
       "\r\nYou are not authorized!\r\n", "\n#Incorrect login attempt: UNKNOWN"},
      {"no password configured: what was typed is not logged", "open\rmy-other-secret\r",
       LogOnOutcome::Accepted, "open", "open\r\nEnter password:  ***************\r\n",
       "\n User successfully logged in: open"
       "\n ID not password protected.  Accepted: a password was given"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    con.shown.clear();
    logon->refusedCount = 0;
    logon->BeginConnection();
    // Only bytes sent from here on belong to this row, since the simulated caller's buffer holds
    // earlier rows too.
    const size_t before = sim->CallerReceived().size();
    const size_t fiveSeconds = Sleeps(5000);
    armed = true;
    inputs = {r.input};
    UserRecord u;
    EXPECT_EQ(logon->LogOnCaller(&u), r.outcome);
    if (r.outcome == LogOnOutcome::Accepted) {
      EXPECT_EQ(u.UserName, r.user);
    }
    const std::string expected = "**EMSI_IRQ8E08\rEnter user name: " + r.callerSees;
    ASSERT_TRUE(sim->WaitCallerReceived(expected, before)) << sim->CallerReceived().substr(before);
    EXPECT_EQ(sim->CallerReceived().substr(before), expected);
    EXPECT_EQ(LogText(), r.logged);
    EXPECT_EQ(logon->refusedCount, r.outcome == LogOnOutcome::Accepted ? 0 : 1);
    EXPECT_EQ(Sleeps(5000) - fiveSeconds, r.outcome == LogOnOutcome::Accepted ? 0u : 1u);
    EXPECT_EQ(LogText().find("my-other-secret"), std::string::npos);
  }
}

TEST_F(LogOnTest, IemsiLogOnSendsIdentityAndMasksThePassword) {
  struct Row {
    const char* name;
    std::string packet;
    LogOnOutcome outcome;
    std::string logged;
  } rows[] = {
      {"two asterisks", "**EMSI_ICI0030{jane}{}{here}{}{}{pw}{}{}{}12345678\r",
       LogOnOutcome::Accepted,
       "\n IEMSI: **EMSI_ICI0030{jane}{}{here}{}{}{PASSWORD}{}{}{}12345678"
       "\n User successfully logged in: jane"},
      {"one asterisk", "*EMSI_ICI0030{JANE}{}{}{}{}{pw}{}\r", LogOnOutcome::Accepted,
       "\n IEMSI: *EMSI_ICI0030{JANE}{}{}{}{}{PASSWORD}{}\n User successfully logged in: jane"},
      {"empty password field for a user with one", "**EMSI_ICI{jane}{}{}{}{}{}{}\r",
       LogOnOutcome::TryAgain,
       "\n IEMSI: **EMSI_ICI{jane}{}{}{}{}{PASSWORD}{}\n#Incorrect login attempt: JANE"},
      {"a name nobody has is not logged", "**EMSI_ICI{secret}{}{}{}{}{}{}\r",
       LogOnOutcome::TryAgain,
       "\n IEMSI: **EMSI_ICI{secret}{}{}{}{}{PASSWORD}{}\n#Incorrect login attempt: UNKNOWN"},
      {"empty password field for a user without one", "**EMSI_ICI{open}{}{}{}{}{}{}\r",
       LogOnOutcome::Accepted,
       "\n IEMSI: **EMSI_ICI{open}{}{}{}{}{PASSWORD}{}\n User successfully logged in: open"
       "\n ID not password protected.  Accepted: no password given"},
  };
  const std::string isiData = BuildIsiData("Operator", kIsiNotice, false);
  const std::string isi = BuildIsiPacket(isiData);
  // The identification packet goes out with eight check digits, the CRC of everything after its
  // leading "**", followed by a carriage return.
  const std::string isiWire = isi + Hex8(BitwiseJamcrc(isi.substr(2))) + "\r";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    con.shown.clear();
    logon->refusedCount = 0;
    logon->BeginConnection();
    const size_t before = sim->CallerReceived().size();
    armed = true;
    inputs = {r.packet};
    UserRecord u;
    EXPECT_EQ(logon->LogOnCaller(&u), r.outcome);
    EXPECT_EQ(LogText(), r.logged);
    // The packet is not echoed; an accepted caller gets the identification packet.
    const std::string expected =
        "**EMSI_IRQ8E08\rEnter user name: " + r.packet.substr(0, r.packet.find("EMSI") + 4) +
        (r.outcome == LogOnOutcome::Accepted ? isiWire + "\r\n"
                                             : "\r\nYou are not authorized!\r\n");
    ASSERT_TRUE(sim->WaitCallerReceived(expected, before)) << sim->CallerReceived().substr(before);
    EXPECT_EQ(sim->CallerReceived().substr(before), expected);
  }
}

// With three refusals already counted, this refusal is the fourth. An own line is hung up by
// dropping DTR once and TryAgain is returned. An adopted line is not hung up and GiveUp is
// returned. Either way the console is left on the Status window.
TEST_F(LogOnTest, FourthRefusalHangsUpOrGivesUpOnAnAdoptedLine) {
  for (bool adopted : {false, true}) {
    SCOPED_TRACE(adopted ? "adopted line" : "own line");
    sim->Ring("");
    line->adopted = adopted;
    logon->refusedCount = 3;
    con.shown.clear();
    armed = true;
    inputs = {"jane\rbad\r"};
    const int drops = sim->DtrDrops();
    UserRecord u;
    EXPECT_EQ(logon->LogOnCaller(&u), adopted ? LogOnOutcome::GiveUp : LogOnOutcome::TryAgain);
    EXPECT_EQ(LogText(),
              "\n#Incorrect login attempt: jane\n#Incorrect login attempts.  Closing connection");
    EXPECT_EQ(sim->DtrDrops() - drops, adopted ? 0 : 1);
    EXPECT_EQ(con.Selected(), HostWindow::Status);
  }
}

// A caller who hangs up at a prompt has not been refused: no count, no wait, no "#" entry.
TEST_F(LogOnTest, CallerWhoLeavesIsNotARefusal) {
  for (const std::string typed : {"", "jane\r"}) {
    SCOPED_TRACE(typed.empty() ? "at the name prompt" : "at the password prompt");
    sim->Ring("");
    con.shown.clear();
    const size_t before = sim->CallerReceived().size();
    bool sent = typed.empty();
    // The first empty poll sends the typed text. Later polls drop the carrier, at once for the
    // name prompt case, or once the password prompt has reached the caller.
    clock.manual.OnSleep([&](uint32_t ms) {
      if (ms != 100) return;
      if (!sent) {
        sim->CallerSends(typed);
        sent = true;
      } else if (typed.empty() ||
                 sim->CallerReceived().find("Enter password:", before) != std::string::npos) {
        sim->DropCarrier();
      }
    });
    UserRecord u;
    EXPECT_EQ(logon->LogOnCaller(&u), LogOnOutcome::TryAgain);
    EXPECT_EQ(LogText(), "\n Caller left before logging on");
    EXPECT_EQ(logon->refusedCount, 0);
    EXPECT_EQ(Sleeps(5000), 0u);
  }
}

// Typing keeps no caller on the line for ever: the log-on as a whole has a limit, counted
// from the connection, after which the caller is told and hung up (or given up on an
// adopted line).
TEST_F(LogOnTest, OverallTimeLimitEndsALogOnKeptAliveByTyping) {
  // The limit is counted from BeginConnection, so a caller who keeps typing is still told and cut
  // off after kDefaultLogOnLimitMs.
  for (bool adopted : {false, true}) {
    SCOPED_TRACE(adopted ? "adopted line" : "own line");
    sim->Ring("");
    line->adopted = adopted;
    con.shown.clear();
    logon->BeginConnection();
    const uint32_t start = clock.manual.Millis();
    uint32_t lastKey = start;
    // One Backspace every 15 s at the name prompt, as a caller stalling would send.
    clock.manual.OnSleep([&](uint32_t ms) {
      // A Backspace every 15 s keeps the prompt's own idle time-out from ending the log-on first.
      if (ms == 100 && clock.manual.Millis() - lastKey >= 15000) {
        lastKey = clock.manual.Millis();
        sim->CallerSends("\b");
      }
    });
    const int drops = sim->DtrDrops();
    const size_t before = sim->CallerReceived().size();
    UserRecord u;
    EXPECT_EQ(logon->LogOnCaller(&u), adopted ? LogOnOutcome::GiveUp : LogOnOutcome::TryAgain);
    const uint32_t took = clock.manual.Millis() - start;
    EXPECT_GE(took, kDefaultLogOnLimitMs);
    // The upper bound leaves room for the pauses of the hang-up that follows the notice.
    EXPECT_LT(took, kDefaultLogOnLimitMs + 15000);  // the limit, then the hang-up's own pauses
    EXPECT_TRUE(sim->WaitCallerReceived("\r\n" + std::string(kLogOnLimitNotice) + "\r\n", before))
        << sim->CallerReceived().substr(before);
    EXPECT_EQ(LogText(), "\n#Log-on time limit reached.  Closing connection");
    EXPECT_EQ(sim->DtrDrops() - drops, adopted ? 0 : 1);
  }
}

// Callback needs a dialling prefix and suffix; with both empty the caller is told so, the event is
// logged with "!", and the line is hung up once.
TEST_F(LogOnTest, CallbackWithoutDiallingStringsIsRefused) {
  modem->strings.DialPrefix.clear();
  modem->strings.DialSuffix.clear();
  inputs = {"cb\rpw\r"};
  UserRecord u;
  EXPECT_EQ(logon->LogOnCaller(&u), LogOnOutcome::TryAgain);
  EXPECT_EQ(LogText(), "\n!Callback requested but Telmox not configured for this");
  ASSERT_TRUE(sim->WaitCallerReceived(
      "\r\nThe configured modem does not support callback processing!\r\n"))
      << sim->CallerReceived();
  EXPECT_EQ(sim->DtrDrops(), 1);
}

// After a correct password, cb's callback sends hang-up advice. The modem is set up with ATH0=0
// and ATS0=0, then ATDT dials the stored number. After the connect, the request and password
// prompt are sent again. modemWatch is empty once it is done.
TEST_F(LogOnTest, CallbackDialsAndAsksForThePasswordAgain) {
  sim->AnswerDialWith("\r\nCONNECT 2400\r\n", true);
  // The acknowledgement line of the caller's terminal does not disturb the password.
  inputs = {"cb\rpw\r", "**EMSI_ACKA490\rpw\r"};
  UserRecord u;
  EXPECT_EQ(logon->LogOnCaller(&u), LogOnOutcome::Accepted);
  EXPECT_EQ(u.UserName, "cb");
  EXPECT_EQ(sim->Dialled(), std::vector<std::string>{"555-1234"});
  EXPECT_EQ(LogText(), "\n Callback to: 555-1234\n User successfully logged in: cb");
  EXPECT_TRUE(sim->WaitCallerReceived(
      "Hang up the phone line, and prepare your modem for callback!\r\n"));
  EXPECT_TRUE(sim->WaitCallerReceived("\r\n**EMSI_IRQ8E08\rEnter password:  **"));
  EXPECT_FALSE(line->modemWatch);
  const std::vector<std::string> commands = sim->Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "ATH0=0");
  EXPECT_EQ(commands[1], "ATS0=0");
  EXPECT_EQ(commands[2], "ATDT555-1234");
}

TEST_F(LogOnTest, CallbackFailures) {
  // No carrier after dialling: about two minutes of tests, then the user is dropped.
  {
    SCOPED_TRACE("no carrier");
    sim->AnswerDialWith("\r\nNO CARRIER\r\n", false);
    UserRecord u = LookupUser("CB", configFile);
    logon->Callback(u);
    EXPECT_EQ(u.UserName, "");
    // The request, six "~" and the second after the hang-up, then 120 between the tests.
    EXPECT_EQ(Sleeps(1000), 1u + 6u + 1u + 120u);
  }
  // Four wrong passwords after the callback.
  {
    SCOPED_TRACE("wrong passwords");
    sim->AnswerDialWith("\r\nCONNECT 2400\r\n", true);
    UserRecord u = LookupUser("CB", configFile);
    inputs = {"a\r", "b\r", "c\r", "d\r", "pw\r"};
    // Starting disarmed makes the first entry wait for the 3000 ms sleep before the first password
    // prompt after dialling.
    armed = false;  // each answer follows a password prompt
    const int drops = sim->DtrDrops();
    logon->Callback(u);
    EXPECT_EQ(u.UserName, "");
    // The fifth entry is never sent, because four refusals end the callback.
    EXPECT_EQ(inputs.size(), 1u);
    EXPECT_EQ(sim->DtrDrops() - drops, 2);  // before dialling, and after the fourth refusal
  }
}

}  // namespace
