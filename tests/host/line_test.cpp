// SPDX-License-Identifier: MIT
#include "host/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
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

TEST(SerialDcbSetup, HandshakeAndBufferingTable) {
  DcbInfo old;
  old.handshake = 0xFF;
  old.flowReplace = 0xFF;
  struct Row {
    const char* name;
    char cts, xon, fifo;
    uint8_t oldTimeoutFlags;
    uint8_t handshake, flow, timeoutFlags, onMask;
  } rows[] = {
      {"CTS/RTS and XON/XOFF", 'Y', 'Y', 'Y', 0x18, 0x8D, 0xA3, 0xD5, 0x01},
      {"CTS/RTS only", 'Y', 'N', 'N', 0x18, 0x8D, 0xA0, 0x0D, 0x01},
      {"XON/XOFF only", 'N', 'Y', 'X', 0x1A, 0x85, 0x63, 0x1A, 0x03},
      {"neither: DTR and RTS raised, no CTS wait", 'N', 'N', 'Y', 0x08, 0x85, 0x60, 0xD5, 0x03},
      {"no extended buffering whatever Fifo says", 'N', 'N', 'Y', 0x02, 0x85, 0x60, 0x04, 0x03},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    old.timeoutFlags = r.oldTimeoutFlags;
    const SerialSetup s = PrepareSerialDcb(old, r.cts, r.xon, r.fifo);
    EXPECT_EQ(s.dcb.handshake, r.handshake);
    EXPECT_EQ(s.dcb.flowReplace, r.flow);
    EXPECT_EQ(s.dcb.timeoutFlags, r.timeoutFlags);
    EXPECT_EQ(s.modemOnMask, r.onMask);
  }
  // The OR parts stand even when the old bytes are clear.
  const SerialSetup z = PrepareSerialDcb(DcbInfo{0, 0, 0, 0, 0, 0, 0, 0, 0}, 'Y', 'N', 'Y');
  EXPECT_EQ(z.dcb.handshake, 0x09);
  EXPECT_EQ(z.dcb.flowReplace, 0x80);
}

struct LineRig {
  LineRig() : line(cfg, con, clock.host) {}
  HostConfig cfg;
  RecordingConsole con;
  ManualHostClock clock;
  HostLine line;
  std::vector<uint32_t> speedsSet;
  std::function<ApiRet(uint32_t)> setSpeed = [this](uint32_t s) {
    speedsSet.push_back(s);
    return SerialFor(line.handle)->SetBitRate(s);
  };
};

TEST(OpenLine, OpensAndPreparesASerialDevice) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  // The device will get the lowest free handle number: put the fake there first.
  const int probe = ::open("/dev/null", O_RDONLY);
  ::close(probe);
  auto dev = std::make_shared<FakeSerial>();
  DcbInfo original;
  original.timeoutFlags = 0x02;  // no extended buffering
  dev->SetDcbDirect(original);
  RegisterSerial(probe, dev);

  LineRig rig;
  rig.cfg = ParseHostLine(std::string(name) + ";7;2;E;N;N;Y;19200;0;0;0;0;0;C");
  ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
  ASSERT_EQ(rig.line.handle, probe);
  EXPECT_FALSE(rig.line.adopted);
  EXPECT_EQ(fcntl(rig.line.handle, F_GETFD) & FD_CLOEXEC, 0);  // inherited by the engine
  EXPECT_EQ(rig.speedsSet, std::vector<uint32_t>{19200});
  EXPECT_EQ(dev->dataBits, 7);
  EXPECT_EQ(dev->parity, 2);
  EXPECT_EQ(dev->stopBits, 2);
  ASSERT_EQ(dev->signalChanges.size(), 1u);
  EXPECT_EQ(dev->signalChanges[0].onMask, 0x03);
  EXPECT_EQ(dev->signalChanges[0].offMask, 0xFF);
  const DcbInfo d = dev->Dcb();
  EXPECT_EQ(static_cast<int>(d.readTimeout), 10);
  EXPECT_EQ(static_cast<int>(d.writeTimeout), 6000);
  EXPECT_EQ(d.timeoutFlags, 0x04);
  EXPECT_EQ(d.handshake, (original.handshake & 0x85) | 0x01);
  EXPECT_EQ(static_cast<int>(rig.line.savedDcb.readTimeout), static_cast<int>(original.readTimeout));
  RegisterSerial(probe, nullptr);
  (void)Close(rig.line.handle);
  ::close(master);
}

TEST(OpenLine, AdoptedHandleOnlyGetsItsTimeOuts) {
  for (const char* form : {"%", ""}) {
    SCOPED_TRACE(std::string("device \"") + form + "<n>\"");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto dev = std::make_shared<FakeSerial>();
    RegisterSerial(sv[0], dev);
    LineRig rig;
    rig.cfg = ParseHostLine(form + std::to_string(sv[0]) + ";8;1;N;Y;Y;Y;38400;0;0;0;0;0;H");
    const DcbInfo before = dev->Dcb();
    ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    EXPECT_TRUE(rig.line.adopted);
    EXPECT_EQ(rig.line.handle, sv[0]);
    EXPECT_TRUE(rig.speedsSet.empty());
    EXPECT_TRUE(dev->signalChanges.empty());
    ASSERT_EQ(dev->dcbWrites.size(), 1u);
    DcbInfo expected = before;
    expected.readTimeout = 10;
    expected.writeTimeout = 6000;
    EXPECT_EQ(std::memcmp(&dev->dcbWrites[0], &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&rig.line.savedDcb, &before, sizeof before), 0);
    RegisterSerial(sv[0], nullptr);
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

TEST(OpenLine, FailuresAndPipes) {
  TempDir dir;
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  {
    SCOPED_TRACE("an adopted handle without a control block");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    LineRig rig;
    rig.cfg = ParseHostLine("%" + std::to_string(sv[0]) + ";8;1;N;N;N;N;9600;0;0;0;0;0;H");
    EXPECT_NE(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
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
    rig.cfg = ParseHostLine("\\\\HOST:1234\\PIPE\\X");
    ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
    EXPECT_TRUE(rig.line.isClientPipe);
    EXPECT_EQ(rig.line.handle, kNoHandle);
  }
  unsetenv("TELMOX_PIPE_DIR");
}

// A serial line over a socket pair with a fake device whose reads return at once.
struct SerialRig : LineRig {
  explicit SerialRig(char type) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    line.handle = sv[0];
    peer = sv[1];
    dev = std::make_shared<FakeSerial>();
    DcbInfo d;
    d.timeoutFlags = kReadNoWait;
    dev->SetDcbDirect(d);
    RegisterSerial(sv[0], dev);
    cfg.LineType = type;
  }
  ~SerialRig() {
    RegisterSerial(line.handle, nullptr);
    ::close(line.handle);
    ::close(peer);
  }
  void Send(const std::string& s) { ASSERT_EQ(::write(peer, s.data(), s.size()), (ssize_t)s.size()); }
  std::string Received() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, n);
    return out;
  }
  std::shared_ptr<FakeSerial> dev;
  Handle peer = -1;
};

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
  rig.dev->failSignals = true;
  EXPECT_FALSE(rig.line.LineConnected());  // an unanswered query counts as no carrier
}

TEST(LineConnected, RequestPipeClientMakesTheLineUnavailable) {
  TempDir dir;
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  SerialRig rig('H');
  rig.cfg.RequestPipe = "\\PIPE\\REQTEST";
  ASSERT_EQ(MakeNmPipe(rig.cfg.RequestPipe, false, &rig.line.requestPipe), ApiRet::Ok);
  ASSERT_EQ(SetNmPHandState(rig.line.requestPipe, true), ApiRet::Ok);
  int watched = 0;
  rig.line.modemWatch = [&watched] { ++watched; };
  EXPECT_TRUE(rig.line.LineConnected());
  Handle client = kNoHandle;
  ASSERT_EQ(OpenNmPipeClient(rig.cfg.RequestPipe, false, &client), ApiRet::Ok);
  EXPECT_FALSE(rig.line.LineConnected());
  EXPECT_TRUE(rig.line.requestPending);
  EXPECT_EQ(watched, 2);
  (void)Close(client);
  (void)Close(rig.line.requestPipe);
  unsetenv("TELMOX_PIPE_DIR");
}

TEST(ReadCallerChar, SerialLineAndLocalKeyboard) {
  SerialRig rig('H');
  rig.Send("a");
  rig.line.hasKeyboardFocus = true;
  rig.con.keys = {'k'};
  EXPECT_EQ(rig.line.ReadCallerChar(), 'a');  // the line goes first
  EXPECT_EQ(rig.line.ReadCallerChar(), 'k');
  EXPECT_TRUE(rig.clock.manual.Sleeps().empty());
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
      ASSERT_EQ(::shutdown(rig.peer, SHUT_WR), 0);
    }
    rig.clock.manual.OnSleep([&](uint32_t) {
      if (!r.typed.empty()) rig.Send(r.typed);
    });
    EXPECT_EQ(rig.line.ReadCallerChar(), r.expected);
    EXPECT_EQ(rig.clock.manual.Sleeps(), std::vector<uint32_t>{100});
  }
}

TEST(LineOutput, SendTextEchoesAndFlushDiscards) {
  SerialRig rig('H');
  rig.con.Select(HostWindow::User);
  rig.line.SendText("Hello");
  rig.line.SendLineEnd();
  rig.line.WriteLineRaw("\x07");
  EXPECT_EQ(rig.Received(), "Hello\r\n\x07");
  EXPECT_EQ(rig.con.shown[HostWindow::User], "Hello\n");
  rig.Send(std::string(3000, 'x'));
  rig.line.FlushLine();
  EXPECT_EQ(rig.dev->inputFlushes, 1);
  EXPECT_EQ(rig.dev->outputFlushes, 0) << "text written for the caller is never thrown away";
  EXPECT_EQ(rig.con.keyFlushes, 1);
  EXPECT_EQ(rig.line.ReadCallerChar(), kNoChar);
}

TEST(PipeLine, ReadsProbesAndNoticesTheClientLeaving) {
  TempDir dir;
  setenv("TELMOX_PIPE_DIR", dir.File("pipes").c_str(), 1);
  LineRig rig;
  rig.cfg = ParseHostLine("\\PIPE\\PIPELINE");
  ASSERT_EQ(rig.line.OpenLine(rig.setSpeed), ApiRet::Ok);
  Handle client = kNoHandle;
  ASSERT_EQ(OpenNmPipeClient("\\PIPE\\PIPELINE", false, &client), ApiRet::Ok);
  ASSERT_EQ(ConnectNmPipe(rig.line.handle), ApiRet::Ok);
  rig.line.pipeConnected = true;
  EXPECT_TRUE(rig.line.LineConnected());
  size_t written = 0;
  ASSERT_EQ(Write(client, "z", 1, &written), ApiRet::Ok);
  EXPECT_EQ(rig.line.ReadCallerChar(), 'z');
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
