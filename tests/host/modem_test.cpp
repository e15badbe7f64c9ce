// SPDX-License-Identifier: MIT
#include "host/modem.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "host_support.h"
#include "platform/pipe.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/modem_sim.h"

using namespace telmox;
using telmox::testing::FakeSerial;
using telmox::testing::ManualClock;
using telmox::testing::ManualHostClock;
using telmox::testing::ModemSim;
using telmox::testing::RecordingConsole;
using telmox::testing::TempDir;

namespace {

// Render flattens compiled steps into one comparable string, with single blanks between steps. A
// pause becomes "~" plus its milliseconds. A raw byte becomes "R" plus two hex digits. An echoed
// byte appears as itself. The two line steps become DTR- and SIG+. An empty step list renders as
// "".
std::string Render(const std::vector<ModemStep>& steps) {
  std::string s;
  char buf[16];
  for (const ModemStep& st : steps) {
    if (!s.empty()) s += ' ';
    switch (st.kind) {
      case ModemStep::Pause: s += "~" + std::to_string(st.value); break;
      // %02X pads to two upper-case hex digits, so a raw bell byte 7 renders as "R07" and a
      // carriage return as "R0D".
      case ModemStep::SendRaw: std::snprintf(buf, sizeof buf, "R%02X", st.value); s += buf; break;
      case ModemStep::SendEcho: s += static_cast<char>(st.value); break;
      case ModemStep::DropDtr: s += "DTR-"; break;
      case ModemStep::RaiseSignals: s += "SIG+"; break;
    }
  }
  return s;
}

// Each row compiles a modem string and compares its rendering. The rows show that every step is
// followed by a 100 ms pause. A caret becomes a raw CR that is not echoed, and a tilde adds a 1000
// ms pause of its own. Text after a semicolon is dropped, and 0xF2 and 0xF3 become the two
// line-control steps.
TEST(ModemStringLanguage, StepsTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      {"caret is a carriage return", "AT^", "A ~100 T ~100 R0D ~100"},
      {"semicolon ends the string", "AT;Z^ comment", "A ~100 T ~100"},
      {"tilde pauses a second", "~", "~1000 ~100"},
      {"bell goes without echo", "\x07x", "R07 ~100 x ~100"},
      {"DTR codes", "\xF2\xF3", "DTR- ~100 SIG+ ~100"},
      {"empty string does nothing", "", ""},
  };
  for (const Row& r : rows) {
    // SCOPED_TRACE puts the row's name into any failure message from this iteration, so a failing
    // row can be told apart from the others.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Render(CompileModemString(r.text)), r.expected);
  }
}

// A fake device that stamps modem-line changes with the test's clock.
class TimelineSerial : public FakeSerial {
 public:
  // The device keeps references to the clock and the timeline vector, so both must outlive it.
  explicit TimelineSerial(ManualClock& c, std::vector<std::string>& tl) : clock_(c), tl_(tl) {}
  // Each change is recorded as "elapsed-ms:LINES(+raise,-lower)" before the call is forwarded to
  // FakeSerial. Line changes therefore land in the same vector, and in the same order, as the
  // bytes that Drain stamps.
  ApiRet SetModemLines(uint8_t raise, uint8_t lower) override {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu:LINES(+%02X,-%02X)",
                  static_cast<unsigned long long>(clock_.ElapsedMs()), raise, lower);
    tl_.push_back(buf);
    return FakeSerial::SetModemLines(raise, lower);
  }

 private:
  ManualClock& clock_;
  std::vector<std::string>& tl_;
};

// The line end of a socket pair and a device for it; the test reads the other end. At
// every sleep the bytes written so far are stamped with the clock's time.
struct TimelineLine {
  // The modem writes to the line end and the test reads the peer end. NoWait read mode keeps reads
  // on the line from blocking.
  TimelineLine() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    line = sv[0];
    peer = sv[1];
    dev = std::make_shared<TimelineSerial>(clock.manual, timeline);
    SerialSettings d;
    d.readMode = ReadMode::NoWait;
    dev->SetSettingsDirect(d);
    // The hook subtracts the sleep length from the already advanced clock, so bytes are stamped
    // with the time they were sent. A "+" written at 3400 and followed by a 100 ms pause is
    // drained at 3500 but stamped 3400. The lambda holds this, so the object must not be copied or
    // moved after construction.
    clock.manual.OnSleep([this](uint32_t ms) { Drain(clock.manual.ElapsedMs() - ms); });
  }
  ~TimelineLine() {
    ::close(line);
    ::close(peer);
  }
  // recv with MSG_DONTWAIT returns -1 or 0 once nothing is queued, which ends the loop. Each byte
  // becomes its own entry: printable bytes as the character, all others as two hex digits, so CR
  // shows as "0D".
  void Drain(uint64_t at) {
    char buf[256];
    for (;;) {
      const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        char e[32];
        const auto c = static_cast<unsigned char>(buf[i]);
        if (c >= 0x20 && c < 0x7F)
          std::snprintf(e, sizeof e, "%llu:%c", static_cast<unsigned long long>(at), c);
        else
          std::snprintf(e, sizeof e, "%llu:%02X", static_cast<unsigned long long>(at), c);
        timeline.push_back(e);
      }
    }
  }
  ManualHostClock clock;
  std::vector<std::string> timeline;
  std::shared_ptr<TimelineSerial> dev;
  // Both ends stay -1 until socketpair fills them in the constructor body.
  Handle line = -1, peer = -1;
};

// Members are built in declaration order, so ownClock and clockPtr are ready before line takes
// clockPtr->host. The two-argument constructor uses the rig's own clock, and the three-argument
// one uses the caller's. The speed list holds five rates and a terminating 0.
struct ModemRig {
  explicit ModemRig(char lineType, Handle h) : line(cfg, con, clockPtr->host) {
    cfg.LineType = lineType;
    cfg.Speed = {19200, 9600, 2400, 1200, 300, 0};
    line.handle = h;
  }
  ModemRig(char lineType, Handle h, ManualHostClock& c) : clockPtr(&c), line(cfg, con, c.host) {
    cfg.LineType = lineType;
    cfg.Speed = {19200, 9600, 2400, 1200, 300, 0};
    line.handle = h;
  }
  ManualHostClock ownClock;
  ManualHostClock* clockPtr = &ownClock;
  HostConfig cfg;
  RecordingConsole con;
  // The time source returns a zeroed std::tm, so every log stamp is the same fixed text, which the
  // tests later strip.
  EventLog log{"", con, [] { return std::tm{}; }};
  HostLine line;
  Modem modem{line, log};
};

// The expected times follow from the default hang-up string "\xF2~~~+++~~~ATH0=0\xF3^". DTR drops
// at 0, and each step adds 100 ms while each tilde adds another 1000. The first "+" therefore
// comes at 100 + 3 × 1100 = 3400. After the last "+" at 3600, the next 100 + 3300 ms brings "A" to
// 7000.
TEST(ModemStringLanguage, HangUpStringTimeline) {
  TimelineLine tl;
  ModemRig rig('H', tl.line, tl.clock);
  rig.line.serial = tl.dev;
  rig.modem.strings = DefaultModemStrings();
  rig.con.Select(HostWindow::Status);
  rig.modem.HangUpLine();
  // This final drain picks up anything written after the last sleep and stamps it with the current
  // time.
  tl.Drain(tl.clock.manual.ElapsedMs());
  // DTR drops, 3.4 s of silence, "+++", 3.4 s of silence, "ATH0=0", DTR and RTS raised, CR.
  const std::vector<std::string> expected = {
      "0:LINES(+00,-01)",    "3400:+", "3500:+", "3600:+", "7000:A", "7100:T", "7200:H",
      "7300:0",              "7400:=", "7500:0",
      "7600:LINES(+03,-00)", "7700:0D"};
  EXPECT_EQ(tl.timeline, expected);
  // 8800 is the CR at 7700, plus its 100 ms pause, plus the 1000 ms sleep that follows the
  // hang-up.
  EXPECT_EQ(tl.clock.manual.ElapsedMs(), 8800u);  // the last 100 ms pause and the second after hang-up
  EXPECT_EQ(rig.con.shown[HostWindow::Status], "+++ATH0=0");  // echoed locally, CR not
}

// Line type 'C' reads no modem strings, so hang-up writes nothing, changes no lines and makes only
// the one 1000 ms sleep.
TEST(ModemStringLanguage, OtherLineTypesHaveNoStringsAndOnlyPause) {
  TimelineLine tl;
  ModemRig rig('C', tl.line, tl.clock);
  rig.line.serial = tl.dev;
  rig.modem.ReadModemStrings();
  EXPECT_EQ(rig.modem.strings.HangUpString, "");
  EXPECT_EQ(rig.modem.strings.ConnectText[4], "");
  rig.modem.HangUpLine();
  tl.Drain(tl.clock.manual.ElapsedMs());
  EXPECT_TRUE(tl.timeline.empty());
  EXPECT_EQ(tl.clock.manual.Sleeps(), std::vector<uint32_t>{1000});
}

// MODEM.CFG lines fill the strings in file order. An answer-init line keeps its ";" text, a CR
// before LF is dropped, and a connect line loses its ";" comment. The file here has three connect
// lines, so the fourth and fifth connect texts stay empty. Without the file, the defaults give
// connect texts that follow the configured speed list, with a bare "CONNECT" fifth.
TEST(ModemCfg, FileAndDefaults) {
  TempDir dir;
  const std::string withFile = dir.File("with");
  const std::string without = dir.File("without");
  // Both directories are created, but only "with" gets a MODEM.CFG, so the second row must fall
  // back to the defaults.
  ASSERT_EQ(std::system(("mkdir -p " + withFile + " " + without).c_str()), 0);
  dir.Write("with/MODEM.CFG",
            "ATZ;S0=1^\r\nATS0=0^\nATS0=0^\nATDP\n_\n~+++~ATH^\n"
            "CONNECT 38400;fast one\n;;CONNECT 14400\nCONNECT 2400\n");
  // setenv changes the environment of the whole test process, so the caller's DPATH is saved here
  // and restored or removed after the loop.
  const char* old = getenv("DPATH");
  const std::string saved = old ? old : "";
  struct Row {
    const char* name;
    std::string dpath;
    std::string answerInit, dialSuffix, hangUp, connect1, connect2, connect4, connect5;
  } rows[] = {
      {"file found along DPATH; short file leaves the rest empty", withFile, "ATZ;S0=1^", "_",
       "~+++~ATH^", "CONNECT 38400", "CONNECT 14400", "", ""},
      {"no file: defaults", without, "ATS0=1^", "^", "\xF2~~~+++~~~ATH0=0\xF3^",
       "CONNECT 19200", "CONNECT 9600", "CONNECT 1200", "CONNECT"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    setenv("DPATH", r.dpath.c_str(), 1);
    // A handle of -1 is enough because reading modem strings never touches the line.
    ModemRig rig('H', -1);
    rig.modem.ReadModemStrings();
    const ModemStrings& m = rig.modem.strings;
    EXPECT_EQ(m.AnswerInit, r.answerInit);
    EXPECT_EQ(m.DialSuffix, r.dialSuffix);
    EXPECT_EQ(m.HangUpString, r.hangUp);
    EXPECT_EQ(m.ConnectText[0], r.connect1);
    EXPECT_EQ(m.ConnectText[1], r.connect2);
    EXPECT_EQ(m.ConnectText[3], r.connect4);
    EXPECT_EQ(m.ConnectText[4], r.connect5);
  }
  if (old)
    setenv("DPATH", saved.c_str(), 1);
  else
    unsetenv("DPATH");
}

// A fresh window is 80 filler bytes of 0x01. Append shifts new bytes in at the end and turns zeros
// into 0x01. "\0OK\0" gives 76 fillers plus "\x01OK\x01". The 107-byte append then leaves only its
// last 80 bytes: 73 'x' and "CONNECT".
TEST(ModemResponseWindow, KeepsTheLast80BytesWithoutZeros) {
  ModemResponse r;
  EXPECT_EQ(r.View(), std::string(80, '\x01'));
  const std::string a("\0OK\0", 4);
  r.Append(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  EXPECT_EQ(r.View(), std::string(76, '\x01') + "\x01OK\x01");
  const std::string big = std::string(100, 'x') + "CONNECT";
  r.Append(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(r.View(), std::string(73, 'x') + "CONNECT");
}

// The fake device accepts rates up to 57600. Above that, SetLineSpeed hands the rate to
// RateFix.EXE with the block "RateFix! <port digit> <rate>!!", only for COM1 or COM2 (matched
// regardless of case). A failing runner gives GeneralFailure, and any other device gives
// InvalidParameter. debugMode makes the "*" trace lines appear in the log window.
TEST(LineSpeed, DirectRequestOrExternalSetter) {
  struct Row {
    const char* name;
    std::string device;
    uint32_t speed;
    bool runnerOk;
    ApiRet result;
    std::string command;  // what the external setter was given, "" = not run
    std::string logged;   // log window
  } rows[] = {
      {"the device takes it", "COM1", 57600, true, ApiRet::Ok, "",
       "\n*Trying to set baudrate to 57600"},
      {"too fast for the device: setter on COM1", "com1", 115200, true, ApiRet::Ok,
       "RateFix! 1 115200!!",
       "\n*Trying to set baudrate to 115200\n*Running RateFix: RateFix! 1 115200!!"},
      {"the setter fails", "COM2", 115200, false, ApiRet::GeneralFailure, "RateFix! 2 115200!!",
       "\n*Trying to set baudrate to 115200\n*Running RateFix: RateFix! 2 115200!!"
       "\n!Failed to run RateFix"},
      {"no setter for other devices", "COM3", 115200, true, ApiRet::InvalidParameter, "",
       "\n*Trying to set baudrate to 115200\n!Can not run RateFix for device COM3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto dev = std::make_shared<FakeSerial>();
    dev->maxRate = 57600;
    HostConfig cfg;
    cfg.LineType = 'H';
    RecordingConsole con;
    ManualHostClock clock;
    EventLog log("", con, [] { return std::tm{}; });
    log.debugMode = true;
    HostLine line(cfg, con, clock.host);
    line.handle = sv[0];
    line.serial = dev;
    std::string command;
    // The runner records the argument block and returns the row's success flag, so no program is
    // started. An empty command string means it was never called.
    Modem modem(line, log, [&](const std::string& p, const std::string& b) {
      EXPECT_EQ(p, "RateFix.EXE");
      command = b;
      return r.runnerOk;
    });
    modem.lineShortName = r.device;
    // Stamps are zero times; only the texts are compared.
    EXPECT_EQ(modem.SetLineSpeed(r.speed, false), r.result);
    EXPECT_EQ(command, r.command);
    std::string shown = con.shown[HostWindow::Log];
    // "1900-01-00 00:00:00 => " is 23 characters, the stamp made from the zeroed std::tm. Erasing
    // every copy leaves only the logged texts.
    for (size_t at; (at = shown.find("1900-01-00 00:00:00 => ")) != std::string::npos;)
      shown.erase(at, 23);
    EXPECT_EQ(shown, r.logged);
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

// Speed detection against the simulated modem.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator supplies both the line handle and the serial device, so reads and line changes
    // go to the same simulated modem.
    sim = ModemSim::Create();
    rig = std::make_unique<ModemRig>('H', sim->LineHandle());
    rig->line.serial = sim;
    rig->modem.strings = DefaultModemStrings();
    // A carrier entry is logged first, and the log checks below expect every detection to follow
    // one.
    rig->log.LogEvent(" Carrier detected");
  }
  void TearDown() override {
    // The rig, which uses the simulator's line, is destroyed before the simulator shuts down.
    rig.reset();
    sim->Shutdown();
  }
  std::string LogText() {
    std::string s = rig->con.shown[HostWindow::Log];
    for (size_t at; (at = s.find("1900-01-00 00:00:00 => ")) != std::string::npos;) s.erase(at, 23);
    return s;
  }
  std::shared_ptr<ModemSim> sim;
  std::unique_ptr<ModemRig> rig;
};

// The index is the 1-based position in the speed list, so "CONNECT 2400" picks index 3. In the
// zero-speed row, "CONNECT 19200" matches the first text, but its speed is 0. The bare fifth text
// "CONNECT" is also contained in the message, so index 5 with 300 is chosen.
TEST_F(SimTest, ConnectMatchingTable) {
  struct Row {
    const char* name;
    std::array<uint32_t, 6> speeds;
    std::string first, later;  // the modem's message, and what follows a second later
    SpeedOutcome outcome;
    int index;
    uint32_t rate;
  } rows[] = {
      {"CONNECT 2400 picks the third speed", {19200, 9600, 2400, 1200, 300, 0},
       "\r\nCONNECT 2400\r\n", "", SpeedOutcome::Found, 3, 2400},
      {"zero bytes in the output do not hide the text", {19200, 9600, 2400, 1200, 300, 0},
       std::string("\0\0RING\r\n\0CONNECT 9600\r\n", 24), "", SpeedOutcome::Found, 2, 9600},
      {"CONNECT alone picks the fifth", {19200, 9600, 2400, 1200, 300, 0}, "\r\nCONNECT\r\n", "",
       SpeedOutcome::Found, 5, 300},
      {"an entry whose speed is 0 is never picked", {0, 9600, 2400, 1200, 300, 0},
       "\r\nCONNECT 19200\r\n", "", SpeedOutcome::Found, 5, 300},
      {"a slow modem gets a second to finish its message", {19200, 9600, 2400, 1200, 300, 0},
       "\r\nCONNECT", " 1200\r\n", SpeedOutcome::Found, 4, 1200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // SetUp already logged the carrier for the first row, and each later row logs its own.
    if (&r != rows) rig->log.LogEvent(" Carrier detected");
    rig->cfg.Speed = r.speeds;
    rig->modem.response.Reset();
    // A row with a second part sends it at the first sleep, when the modem is already waiting.
    // Rows without one start with sent true, so the hook does nothing.
    bool sent = r.later.empty();
    rig->clockPtr->manual.OnSleep([&](uint32_t) {
      if (!sent) sim->CallerSends(r.later);
      sent = true;
    });
    sim->Ring(r.first);
    const SpeedResult res = rig->modem.MatchConnectSpeed();
    EXPECT_EQ(res.outcome, r.outcome);
    EXPECT_EQ(res.index, r.index);
    ASSERT_FALSE(sim->Rates().empty());
    EXPECT_EQ(sim->Rates().back(), r.rate);
    EXPECT_NE(LogText().rfind(" Connection established at " + std::to_string(r.rate)),
              std::string::npos);
    sim->DropCarrier();
  }
  // The first row's entries open the log, and the Config window shows the matching status lines.
  const std::string firstEntry = "\n Carrier detected\n Connection established at 2400\n";
  EXPECT_EQ(LogText().substr(0, firstEntry.size()), firstEntry);
  EXPECT_NE(rig->con.shown[HostWindow::Config].find(
                "Carrier detected.  Waiting for modem response.\nConnection established at 2400 "
                "baud\n"),
            std::string::npos);
}

TEST_F(SimTest, SilentModemCarrierLostOrOperatorExit) {
  // The carrier goes while the modem says nothing: no response, first speed.
  int sleeps = 0;
  // The carrier is dropped on the third sleep, so the modem has waited a while and received
  // nothing.
  rig->clockPtr->manual.OnSleep([&](uint32_t) {
    if (++sleeps == 3) sim->DropCarrier();
  });
  sim->Ring("");
  SpeedResult res = rig->modem.MatchConnectSpeed();
  EXPECT_EQ(res.outcome, SpeedOutcome::NoResponse);
  // With no response, the first speed is used (index 1, 19200), and "No modem response" is logged
  // before the connection.
  EXPECT_EQ(res.index, 1);
  EXPECT_EQ(LogText(),
            "\n Carrier detected\n No modem response\n Connection established at 19200");
  // The operator presses Esc while the modem is silent and the carrier stands.
  rig->clockPtr->manual.OnSleep(nullptr);
  rig->line.hasKeyboardFocus = true;
  // 'x' does not end detection; only the following Esc gives OperatorExit.
  rig->con.keys = {'x', 0x1B};
  sim->Ring("");
  res = rig->modem.MatchConnectSpeed();
  EXPECT_EQ(res.outcome, SpeedOutcome::OperatorExit);
}

TEST_F(SimTest, EnterScanSkipsLineErrorsAndZeroSpeeds) {
  // Line type 'D' makes ScanSpeed wait for an Enter from the caller at each rate instead of
  // reading a modem message.
  rig->cfg.LineType = 'D';
  // Zero entries are skipped, so only 2400 and then 1200 are tried. 1200 is the third entry, hence
  // index 3.
  rig->cfg.Speed = {2400, 0, 1200, 0, 0, 0};
  rig->modem.ResetScan();
  sim->Ring("");
  // At 2400 the Enter arrives garbled (a framing error); at 1200 it arrives clean.
  sim->SetLineErrors(kLineFramingError);
  sim->CallerSends("\r");
  bool sent = false;
  rig->clockPtr->manual.OnSleep([&](uint32_t) {
    // The clean "x\r" is sent once, after the rate has changed to 1200.
    if (!sent && !sim->Rates().empty() && sim->Rates().back() == 1200) {
      sim->CallerSends("x\r");
      sent = true;
    }
  });
  const SpeedResult res = rig->modem.ScanSpeed();
  EXPECT_EQ(res.outcome, SpeedOutcome::Found);
  EXPECT_EQ(res.index, 3);
  EXPECT_EQ(sim->Rates(), (std::vector<uint32_t>{2400, 1200}));
  // The prompt is sent once per rate tried, so the caller receives it twice.
  const std::string prompt = "\x1b[2J\x0c\x08Press Enter to continue...\r\n";
  EXPECT_TRUE(sim->WaitCallerReceived(prompt + prompt));
  EXPECT_EQ(rig->con.shown[HostWindow::Config],
            "\n\nPress Enter to continue...\nScanning baudrate   2400\n"
            "Press Enter to continue...\nScanning baudrate   1200\n"
            "Connection established at 1200 baud\n");
  // 2400 is tried for 10 + 4000/2400 = 11 empty polls of 100 ms before 1200 is tried.
  EXPECT_EQ(LogText(), "\n Carrier detected\n Connection established at 1200");
}

TEST_F(SimTest, EnterScanLocalEnterAndLostCarrier) {
  rig->cfg.LineType = 'D';
  rig->modem.ResetScan();
  sim->Ring("");
  rig->line.hasKeyboardFocus = true;
  // A local Enter through the console with keyboard focus ends the scan at the first speed without
  // the caller sending anything.
  rig->con.keys = {'\r'};
  SpeedResult res = rig->modem.ScanSpeed();
  EXPECT_EQ(res.outcome, SpeedOutcome::Found);
  EXPECT_EQ(res.index, 1);

  rig->con.keys.clear();
  // With no keys and the carrier dropped at every sleep, the scan gives up and logs that no baud
  // rate could be established.
  rig->clockPtr->manual.OnSleep([&](uint32_t) { sim->DropCarrier(); });
  res = rig->modem.ScanSpeed();
  EXPECT_EQ(res.outcome, SpeedOutcome::CarrierLost);
  EXPECT_NE(LogText().find(" Could not establish correct baudrate"), std::string::npos);
}

TEST_F(SimTest, HangUpDropsTheCallAndModemOutputIsTraced) {
  rig->log.debugMode = true;
  // The default answer-init "ATS0=1^" reaches the simulator as the command "ATS0=1"; the caret
  // becomes the CR that ends it.
  rig->modem.SendModemString(rig->modem.strings.AnswerInit);
  ASSERT_TRUE(sim->WaitCommands(1));
  EXPECT_EQ(sim->Commands()[0], "ATS0=1");
  // In debug mode the modem's output is traced in the log between the two markers checked below.
  rig->modem.ReadModemOutput();
  EXPECT_NE(LogText().find("*Modem response ->\r\nOK\r\n<- end of modem response"),
            std::string::npos);
  sim->Ring("\r\nCONNECT 2400\r\n");
  // Hang-up is expected to drop the call, drop DTR once and raise it again, and then send "ATH0=0"
  // as the second command.
  rig->modem.HangUpLine();
  EXPECT_FALSE(sim->Carrier());
  EXPECT_EQ(sim->DtrDrops(), 1);
  EXPECT_EQ(sim->Outputs() & kModemDtr, kModemDtr);  // raised again
  ASSERT_TRUE(sim->WaitCommands(2));
  EXPECT_EQ(sim->Commands()[1], "ATH0=0");
}

TEST(PipeHangUp, SendsEndPacketAndWaitsForTheNextClient) {
  TempDir dir;
  // TELMOX_PIPE_DIR places the pipes in the temporary directory and is removed at the end.
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  ModemRig rig('P', kNoHandle);
  rig.cfg.Device = "\\PIPE\\HANGUPTEST";
  // The pipe line is opened with a rate setter that always succeeds.
  ASSERT_EQ(rig.line.OpenLine([](uint32_t) { return ApiRet::Ok; }), ApiRet::Ok);
  Handle client = kNoHandle;
  ASSERT_EQ(ConnectToPipe("\\PIPE\\HANGUPTEST", false, &client), ApiRet::Ok);
  ASSERT_EQ(rig.line.AcceptPipeCaller(), ApiRet::Ok);
  const Handle server = rig.line.handle;
  rig.line.pipeConnected = true;
  // Hang-up on a pipe line writes the seven bytes checked below to the client, clears
  // pipeConnected and sleeps once for 1000 ms.
  rig.modem.HangUpLine();
  EXPECT_FALSE(rig.line.pipeConnected);
  uint8_t buf[16];
  size_t got = 0;
  ASSERT_EQ(Read(client, buf, sizeof buf, &got), ApiRet::Ok);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + got),
            (std::vector<uint8_t>{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(rig.clockPtr->manual.Sleeps(), std::vector<uint32_t>{1000});
  (void)Close(client);
  Handle next = kNoHandle;
  ASSERT_EQ(ConnectToPipe("\\PIPE\\HANGUPTEST", false, &next), ApiRet::Ok);
  // After the first client closes, the next caller is accepted on the same server handle.
  EXPECT_EQ(rig.line.AcceptPipeCaller(), ApiRet::Ok);
  EXPECT_EQ(rig.line.handle, server);  // the same handle for every caller
  (void)Close(next);
  rig.line.ClosePipes();
  unsetenv("TELMOX_PIPE_DIR");
}

}  // namespace
