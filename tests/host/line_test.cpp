// SPDX-License-Identifier: MIT
#include "host/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "host_support.h"
#include "platform/pipe.h"
#include "tests/fakes/fake_serial.h"

using namespace telmox;
using telmox::testing::FakeSerial;
using telmox::testing::ManualHostClock;
using telmox::testing::RecordingConsole;
using telmox::testing::TempDir;

namespace {

// Each row feeds PrepareSerialSettings the CTS, XON and FIFO answers as 'Y', 'N' or 'X'
// characters. 'Y' and 'N' on a switchable FIFO give FIFO On or Off, read mode WaitSomething and an
// infinite write. 'X' leaves the FIFO, read mode and infinite write as found. A NotSwitchable FIFO
// stays so, gets WaitSomething and loses the infinite write. RTS is raised only when CTS/RTS
// handshaking is off.
TEST(SerialSettingsSetup, FlowControlAndFifoTable) {
  // The settings found have everything on, so each row shows what it switches off.
  SerialSettings old;
  old.rtsCts = old.xonXoffOutput = old.xonXoffInput = true;
  // DTR starts off so that the dtrOn expectation below shows the setup turning it on.
  old.dtrOn = false;
  using enum ReadMode;
  using enum UartFifo;
  // Fields up to oldInfiniteWrite are the input; the rest are what the prepared settings and
  // raised modem lines must be.
  struct Row {
    const char* name;
    char cts, xon, fifo;
    UartFifo oldFifo;
    ReadMode oldReadMode;
    bool oldInfiniteWrite;
    bool rtsCts, xonXoff;
    ReadMode readMode;
    bool infiniteWrite;
    UartFifo fifoAfter;
    uint8_t raised;
  } rows[] = {
      {"CTS/RTS and XON/XOFF", 'Y', 'Y', 'Y', Auto, WaitAll, false, true, true, WaitSomething,
       true, On, kModemDtr},
      {"CTS/RTS only", 'Y', 'N', 'N', Auto, WaitAll, false, true, false, WaitSomething, true,
       Off, kModemDtr},
      {"XON/XOFF only, FIFO left as it is", 'N', 'Y', 'X', Auto, WaitAll, false, false, true,
       WaitAll, false, Auto, kModemDtr | kModemRts},
      {"FIFO left as it is keeps an infinite write", 'N', 'Y', 'X', Off, NoWait, true, false,
       true, NoWait, true, Off, kModemDtr | kModemRts},
      {"neither: DTR and RTS raised, no CTS wait", 'N', 'N', 'Y', Off, WaitAll, false, false,
       false, WaitSomething, true, On, kModemDtr | kModemRts},
      {"a FIFO that cannot be switched, whatever Fifo says", 'N', 'N', 'Y', NotSwitchable,
       WaitAll, true, false, false, WaitSomething, false, NotSwitchable,
       kModemDtr | kModemRts},
  };
  // The same old settings are reused for every row, with only the FIFO, read mode and infinite
  // write overwritten, so every other field stays as set above.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    old.fifo = r.oldFifo;
    old.readMode = r.oldReadMode;
    old.infiniteWrite = r.oldInfiniteWrite;
    const SerialSetup s = PrepareSerialSettings(old, r.cts, r.xon, r.fifo);
    EXPECT_EQ(s.settings.rtsCts, r.rtsCts);
    EXPECT_EQ(s.settings.xonXoffOutput, r.xonXoff);
    EXPECT_EQ(s.settings.xonXoffInput, r.xonXoff);
    EXPECT_TRUE(s.settings.dtrOn);
    EXPECT_EQ(s.settings.readMode, r.readMode);
    EXPECT_EQ(s.settings.infiniteWrite, r.infiniteWrite);
    EXPECT_EQ(s.settings.fifo, r.fifoAfter);
    // modemLines is the bit mask of lines to raise: DTR in every row, plus RTS whenever CTS/RTS
    // handshaking is off.
    EXPECT_EQ(s.modemLines, r.raised);
    // Time-outs and the XON/XOFF characters are not the setup's business.
    EXPECT_EQ(s.settings.readTimeout, old.readTimeout);
    EXPECT_EQ(s.settings.writeTimeout, old.writeTimeout);
    EXPECT_EQ(s.settings.xonChar, old.xonChar);
    EXPECT_EQ(s.settings.xoffChar, old.xoffChar);
  }
  // Flow control is switched on even when the settings found have it off.
  const SerialSetup z = PrepareSerialSettings(SerialSettings{}, 'Y', 'Y', 'Y');
  EXPECT_TRUE(z.settings.rtsCts);
  EXPECT_TRUE(z.settings.xonXoffOutput && z.settings.xonXoffInput);
}

// Members are built in declaration order, so cfg, con and clock exist before line's constructor
// takes references to them.
struct LineRig {
  LineRig() : line(cfg, con, clock.host) {}
  HostConfig cfg;
  RecordingConsole con;
  ManualHostClock clock;
  HostLine line;
  std::vector<uint32_t> speedsSet;
  // Records each rate OpenLine asks for, then forwards it to whatever line.serial holds at that
  // moment. It must therefore only run once the serial port is set.
  std::function<ApiRet(uint32_t)> setSpeed = [this](uint32_t s) {
    speedsSet.push_back(s);
    return line.serial->SetBitRate(s);
  };
};

// Opens a pseudo-terminal slave by name while line.serial already holds a FakeSerial, so OpenLine
// prepares that device instead of making its own port. The fields "7;2;E" give 7 data bits, even
// parity and 2 stop bits. "N;N;Y" give no CTS/RTS, no XON/XOFF and FIFO 'Y'. On this NotSwitchable
// FIFO, that matches the last row of the setup table: wait for something, no infinite write, DTR
// and RTS both raised.
TEST(OpenLine, OpensAndPreparesASerialDevice) {
  int master = -1, slave = -1;
  char name[128];
  // Only the slave's name is used; closing the slave descriptor leaves the line's own open as the
  // slave's only one.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  auto dev = std::make_shared<FakeSerial>();
  SerialSettings original;
  original.fifo = UartFifo::NotSwitchable;
  original.readMode = ReadMode::WaitAll;
  dev->SetSettingsDirect(original);

  LineRig rig;
  rig.line.serial = dev;  // used for the device the line opens
  rig.cfg = ParseHostLine(std::string(name) + ";7;2;E;N;N;Y;19200;0;0;0;0;0;C");
  ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
  ASSERT_NE(rig.line.handle, kNoHandle);
  EXPECT_EQ(rig.line.serial, dev);
  EXPECT_FALSE(rig.line.adopted);
  // The close-on-exec flag must be clear so that the handle survives into a started engine
  // process.
  EXPECT_EQ(fcntl(rig.line.handle, F_GETFD) & FD_CLOEXEC, 0);  // inherited by the engine
  // Exactly one rate is set, the configured 19200, and it goes through the setSpeed callback.
  EXPECT_EQ(rig.speedsSet, std::vector<uint32_t>{19200});
  EXPECT_EQ(dev->dataBits, 7);
  EXPECT_EQ(dev->parity, Parity::Even);
  EXPECT_EQ(dev->stopBits, 2);
  ASSERT_EQ(dev->lineChanges.size(), 1u);
  EXPECT_EQ(dev->lineChanges[0].raise, kModemDtr | kModemRts);
  EXPECT_EQ(dev->lineChanges[0].lower, 0);
  const SerialSettings d = dev->Settings();
  // OpenLine imposes a 100 ms read time-out and a 60 s write time-out whatever the device had.
  EXPECT_EQ(d.readTimeout, std::chrono::milliseconds(100));
  EXPECT_EQ(d.writeTimeout, std::chrono::seconds(60));
  EXPECT_EQ(d.readMode, ReadMode::WaitSomething);
  EXPECT_FALSE(d.infiniteWrite);
  EXPECT_FALSE(d.rtsCts);
  EXPECT_TRUE(d.dtrOn);
  // savedSettings keeps the settings as found, before any preparation, so they can be put back
  // later.
  EXPECT_EQ(rig.line.savedSettings, original);
  rig.line.CloseLine();
  EXPECT_EQ(rig.line.handle, kNoHandle);
  ::close(master);
}

// With no serial port set in advance, opening a pty by name creates one. The pty is switched out
// of canonical, echoing mode while served. CloseLine must drop the port, close the descriptor
// through it and restore the terminal flags.
TEST(OpenLine, APtyOpenedByNameGetsASerialPortThatCloseLinePutsBack) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  termios before{};
  // The master side reads the same terminal attributes as the slave, so this snapshot is what
  // CloseLine must restore.
  ASSERT_EQ(tcgetattr(master, &before), 0);
  LineRig rig;
  rig.cfg = ParseHostLine(std::string(name) + ";8;1;N;N;N;N;9600;0;0;0;0;0;C");
  ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
  ASSERT_NE(rig.line.serial, nullptr);
  const Handle h = rig.line.handle;
  termios t{};
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));  // raw while served
  // A caller's byte arrives through the port's read mode (wait for something).
  ASSERT_EQ(::write(master, "A", 1), 1);
  // Without keyboard focus only the line is read, so the 'A' can only come from the pty.
  rig.line.hasKeyboardFocus = false;
  EXPECT_EQ(rig.line.ReadCallerChar(), 'A');
  rig.line.CloseLine();
  EXPECT_EQ(rig.line.serial, nullptr);
  EXPECT_EQ(rig.line.handle, kNoHandle);
  EXPECT_FALSE(IsOpenHandle(h));  // the port owned the descriptor
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(t.c_lflag, before.c_lflag);
  ::close(master);
}

// A descriptor number, written with or without '%', is adopted as it is. No bit rate is set and no
// modem line is changed. The device gets exactly one settings write, which alters only the two
// time-outs.
TEST(OpenLine, AdoptedHandleOnlyGetsItsTimeOuts) {
  for (const char* form : {"%", ""}) {
    SCOPED_TRACE(std::string("device \"") + form + "<n>\"");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto dev = std::make_shared<FakeSerial>();
    LineRig rig;
    rig.line.serial = dev;
    rig.cfg = ParseHostLine(form + std::to_string(sv[0]) + ";8;1;N;Y;Y;Y;38400;0;0;0;0;0;H");
    const SerialSettings before = dev->Settings();
    ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    EXPECT_TRUE(rig.line.adopted);
    EXPECT_EQ(rig.line.handle, sv[0]);
    EXPECT_TRUE(rig.speedsSet.empty());
    EXPECT_TRUE(dev->lineChanges.empty());
    ASSERT_EQ(dev->settingsWrites.size(), 1u);
    SerialSettings expected = before;
    expected.readTimeout = std::chrono::milliseconds(100);
    expected.writeTimeout = std::chrono::seconds(60);
    EXPECT_EQ(dev->settingsWrites[0], expected);
    EXPECT_EQ(rig.line.savedSettings, before);
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

// TELMOX_PIPE_DIR sends pipe files into a temporary directory for these cases; it is removed again
// at the end.
TEST(OpenLine, FailuresAndPipes) {
  TempDir dir;
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  {
    SCOPED_TRACE("an adopted handle that is not a serial line");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    LineRig rig;
    // This adopted socket has no serial port preset, so preparing it fails.
    rig.cfg = ParseHostLine("%" + std::to_string(sv[0]) + ";8;1;N;N;N;N;9600;0;0;0;0;0;H");
    EXPECT_NE(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    // An adopted descriptor stays open after a failed open, so the test closes it itself.
    EXPECT_TRUE(IsOpenHandle(sv[0]));  // not ours to close
    ::close(sv[0]);
    ::close(sv[1]);
  }
  {
    SCOPED_TRACE("a device that does not exist");
    LineRig rig;
    rig.cfg = ParseHostLine("/dev/telmox-no-such-device;8;1;N;N;N;N;9600;0;0;0;0;0;H");
    EXPECT_NE(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    EXPECT_EQ(rig.line.handle, kNoHandle);
  }
  {
    SCOPED_TRACE("a local pipe is made once");
    LineRig rig;
    // A local pipe name makes a listening pipe; the second OpenLine call keeps the same handle
    // rather than making another.
    rig.cfg = ParseHostLine("\\PIPE\\LINETEST");
    ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    const Handle h = rig.line.handle;
    EXPECT_NE(h, kNoHandle);
    EXPECT_EQ(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    EXPECT_EQ(rig.line.handle, h);
    EXPECT_FALSE(rig.line.isClientPipe);
    (void)Close(h);
  }
  {
    SCOPED_TRACE("a pipe on another machine is opened per caller");
    LineRig rig;
    // A pipe on another machine is only marked as a client pipe here: no handle is opened until a
    // caller is served.
    rig.cfg = ParseHostLine("\\\\HOST:1234\\PIPE\\X");
    ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    EXPECT_TRUE(rig.line.isClientPipe);
    EXPECT_EQ(rig.line.handle, kNoHandle);
  }
  unsetenv("TELMOX_PIPE_DIR");
}

// A serial line over a socket pair with a fake device whose reads return at once.
struct SerialRig : LineRig {
  // Wires the line to one end of a socket pair and keeps the other end as the caller. The fake
  // device is in NoWait read mode, so each read returns at once with what is there.
  explicit SerialRig(char type) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    line.handle = sv[0];
    peer = sv[1];
    dev = std::make_shared<FakeSerial>();
    SerialSettings d;
    d.readMode = ReadMode::NoWait;
    dev->SetSettingsDirect(d);
    line.serial = dev;
    cfg.LineType = type;
  }
  // Both socket ends belong to the rig and are closed here.
  ~SerialRig() {
    ::close(line.handle);
    ::close(peer);
  }
  void Send(const std::string& s) { ASSERT_EQ(::write(peer, s.data(), s.size()), (ssize_t)s.size()); }
  // Drains every byte queued at the caller's end without blocking. It stops when recv has nothing
  // more to return.
  std::string Received() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::shared_ptr<FakeSerial> dev;
  Handle peer = -1;
};

// Type 'H' counts as connected only with DCD present, and 'D' is not connected with only CTS.
// Direct type 'C' is connected with no signals at all. A pending network request makes even a line
// with carrier read as disconnected.
TEST(LineConnected, CarrierTable) {
  struct Row {
    const char* name;
    char type;
    uint8_t signals;
    bool requestPending;
    bool expected;
  } rows[] = {
      {"carrier present", 'H', kSignalDcd | kSignalCts, false, true},
      {"carrier absent", 'D', kSignalCts, false, false},
      {"direct line counts as connected", 'C', 0, false, true},
      {"a network request reads as no carrier", 'H', kSignalDcd, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SerialRig rig(r.type);
    rig.dev->SetInputs(r.signals);
    rig.line.requestPending = r.requestPending;
    EXPECT_EQ(rig.line.LineConnected(), r.expected);
  }
  SerialRig rig('H');
  // failLines makes the fake's modem-line query fail.
  rig.dev->failLines = true;
  EXPECT_FALSE(rig.line.LineConnected());  // an unanswered query counts as no carrier
}

// Serving a request pipe lets a client connecting to it take the line. The next LineConnected call
// then sets requestPending and reports no carrier. Over the two calls modemWatch is run twice in
// all.
TEST(LineConnected, RequestPipeClientMakesTheLineUnavailable) {
  TempDir dir;
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  SerialRig rig('H');
  rig.cfg.RequestPipe = "\\PIPE\\REQTEST";
  ASSERT_TRUE(rig.line.ServeRequestPipe());
  int watched = 0;
  rig.line.modemWatch = [&watched] { ++watched; };
  EXPECT_TRUE(rig.line.LineConnected());
  Handle client = kNoHandle;
  ASSERT_EQ(ConnectToPipe(rig.cfg.RequestPipe, false, &client), ApiRet::Ok);
  EXPECT_FALSE(rig.line.LineConnected());
  EXPECT_TRUE(rig.line.requestPending);
  EXPECT_EQ(watched, 2);
  (void)Close(client);
  rig.line.ClosePipes();
  unsetenv("TELMOX_PIPE_DIR");
}

// ReadCallerChar reads the line before the console's keys and does not sleep while either has a
// character. With neither, it sleeps 100 ms and returns kNoChar. On an 'H' line with all modem
// inputs cleared, it reports the connection as lost.
TEST(ReadCallerChar, SerialLineAndLocalKeyboard) {
  SerialRig rig('H');
  rig.Send("a");
  rig.line.hasKeyboardFocus = true;
  rig.con.keys = {'k'};
  EXPECT_EQ(rig.line.ReadCallerChar(), 'a');  // the line goes first
  EXPECT_EQ(rig.line.ReadCallerChar(), 'k');
  EXPECT_TRUE(rig.clock.manual.Sleeps().empty());
  // Line and keys are now both empty, so this call takes the single 100 ms sleep.
  EXPECT_EQ(rig.line.ReadCallerChar(), kNoChar);
  EXPECT_EQ(rig.clock.manual.Sleeps(), std::vector<uint32_t>{100});
  rig.line.hasKeyboardFocus = false;
  rig.con.keys = {'k'};
  EXPECT_EQ(rig.line.ReadCallerChar(), kNoChar);  // keys count only with the focus
  rig.dev->SetInputs(0);
  EXPECT_EQ(rig.line.ReadCallerChar(), kConnectionLost);
}

// With nothing there, ReadCallerChar sleeps until the line has something, for at most
// 100 ms: a character that arrives meanwhile is returned by the same call, and a line
// that reads as ended still makes an empty poll last the 100 ms instead of spinning.
TEST(ReadCallerChar, QuietTimeEndsWithTheFirstCharacter) {
  const struct {
    const char* name;
    std::string typed;  // sent by the caller during the wait
    bool ended;         // the caller's end is closed before the read
    uint8_t expected;
  } rows[] = {
      {"a character typed during the wait", "x", false, 'x'},
      {"nothing comes", "", false, kNoChar},
      {"the line reads as ended", "", true, kNoChar},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SerialRig rig('H');
    if (r.ended) {
      // Closing the caller's writing side makes reads on the line see end of stream.
      ASSERT_EQ(::shutdown(rig.peer, SHUT_WR), 0);
    }
    // The sleep hook plays the caller typing during the 100 ms wait, so the same call finds the
    // character after waking.
    rig.clock.manual.OnSleep([&](uint32_t) {
      if (!r.typed.empty()) rig.Send(r.typed);
    });
    EXPECT_EQ(rig.line.ReadCallerChar(), r.expected);
    EXPECT_EQ(rig.clock.manual.Sleeps(), std::vector<uint32_t>{100});
  }
}

// SendText writes the text to the caller and echoes it to the selected User window. SendLineEnd
// sends "\r\n" on the wire but shows only "\n". WriteLineRaw is not echoed. FlushLine discards
// unread input, both on the line and the console keys, without touching output.
TEST(LineOutput, SendTextEchoesAndFlushDiscards) {
  SerialRig rig('H');
  rig.con.Select(HostWindow::User);
  rig.line.SendText("Hello");
  rig.line.SendLineEnd();
  rig.line.WriteLineRaw("\x07");
  EXPECT_EQ(rig.Received(), "Hello\r\n\x07");
  EXPECT_EQ(rig.con.shown[HostWindow::User], "Hello\n");
  // 3000 bytes are queued unread; the kNoChar at the end shows FlushLine threw all of them away.
  rig.Send(std::string(3000, 'x'));
  rig.line.FlushLine();
  EXPECT_EQ(rig.dev->inputFlushes, 1);
  EXPECT_EQ(rig.dev->outputFlushes, 0) << "text written for the caller is never thrown away";
  EXPECT_EQ(rig.con.keyFlushes, 1);
  EXPECT_EQ(rig.line.ReadCallerChar(), kNoChar);
}

// A local pipe is served, a client connects and the caller is accepted. Each byte from the client,
// 0xFF included, comes back as data. An empty read writes a space and a backspace to the client as
// a probe. Once the client closes, the read returns kConnectionLost and clears pipeConnected.
TEST(PipeLine, ReadsProbesAndNoticesTheClientLeaving) {
  TempDir dir;
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  LineRig rig;
  rig.cfg = ParseHostLine("\\PIPE\\PIPELINE");
  ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
  Handle client = kNoHandle;
  ASSERT_EQ(ConnectToPipe("\\PIPE\\PIPELINE", false, &client), ApiRet::Ok);
  ASSERT_EQ(rig.line.AcceptPipeCaller(), ApiRet::Ok);
  // The test sets pipeConnected itself after accepting the caller.
  rig.line.pipeConnected = true;
  EXPECT_TRUE(rig.line.LineConnected());
  size_t written = 0;
  ASSERT_EQ(Write(client, "z\xFF", 2, &written), ApiRet::Ok);
  EXPECT_EQ(rig.line.ReadCallerChar(), 'z');
  const int c = rig.line.ReadCallerChar();
  EXPECT_NE(c, kConnectionLost);  // 0xFF is data
  EXPECT_EQ(c, 0xFF);
  EXPECT_TRUE(rig.line.pipeConnected);
  EXPECT_EQ(rig.line.ReadCallerChar(), kNoChar);
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(Read(client, buf, sizeof buf, &got), ApiRet::Ok);
  EXPECT_EQ(std::string(buf, got), " \b");  // the probe leaves the caller's screen as it was
  (void)Close(client);
  EXPECT_EQ(rig.line.ReadCallerChar(), kConnectionLost);
  EXPECT_FALSE(rig.line.pipeConnected);
  EXPECT_FALSE(rig.line.LineConnected());
  (void)Close(rig.line.handle);
  unsetenv("TELMOX_PIPE_DIR");
}

}  // namespace
