// SPDX-License-Identifier: MIT
// Serial reads over a pty pair: the line's read mode and read time-out drive Read.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/handle.h"
#include "platform/serial.h"
#include "platform/serial_port.h"

using namespace telmox;

namespace {

// A pty pair whose slave is opened as a serial port.
struct Pty {
  // master is the test's end that bytes are written into; slave is handed to SerialPort::Open as
  // borrowed (false), so both descriptors stay this struct's to close.
  int master = -1, slave = -1;
  std::unique_ptr<SerialPort> port;
  // EXPECT rather than ASSERT records a failed setup without leaving the constructor, so a null
  // port shows up at its first use in the test.
  Pty() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    port = SerialPort::Open(slave, false);
    EXPECT_NE(port, nullptr);
  }
  ~Pty() {
    // The port goes first because destroying it puts the tty's settings back through slave, which
    // must still be open then.
    port.reset();
    close(master);
    close(slave);
  }
};

// A steady clock is used so that wall-clock changes cannot skew the time-out checks; duration_cast
// truncates to whole milliseconds.
long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// All rows share a 100 ms read time-out. For example, WaitAll asking for 10 bytes with only "abc"
// present returns those 3 once the time-out passes. With "abcdef" present and 4 asked for, it
// returns "abcd" at once.
TEST(SerialRead, ReadModesHonourTheSettings) {
  Pty pty;
  SerialSettings settings;
  ASSERT_EQ(pty.port->GetSettings(&settings), ApiRet::Ok);
  settings.readTimeout = std::chrono::milliseconds(100);
  struct Row {
    const char* name;
    ReadMode mode;
    const char* input;
    size_t ask;
    std::string want;
  } rows[] = {
      {"wait-for-something returns what came", ReadMode::WaitSomething, "ab", 10, "ab"},
      {"wait-all waits for the rest until the time-out", ReadMode::WaitAll, "abc", 10, "abc"},
      {"wait-all returns once the count is complete", ReadMode::WaitAll, "abcdef", 4, "abcd"},
      {"no-wait with nothing there", ReadMode::NoWait, "", 10, ""},
      {"time-out with nothing there", ReadMode::WaitSomething, "", 10, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings.readMode = row.mode;
    ASSERT_EQ(pty.port->SetSettings(settings), ApiRet::Ok);
    // Flushing before each row keeps leftovers out of the next read; the "ef" not taken by the
    // 4-byte row would otherwise be returned by the NoWait row that expects nothing.
    ASSERT_EQ(FlushSerialInput(pty.slave, pty.port.get()), ApiRet::Ok);
    const std::string in = row.input;
    if (!in.empty()) {
      ASSERT_EQ(write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    }
    // The pause lets the pty pass the written bytes to the slave side, so WaitSomething returns
    // both "ab" rather than just the first byte.
    usleep(20000);
    char buf[16];
    size_t got = 99;
    ASSERT_EQ(ReadSerial(pty.slave, pty.port.get(), buf, row.ask, &got), ApiRet::Ok);
    EXPECT_EQ(std::string(buf, got), row.want);
  }
}

// With the time-out at 300 ms, a first read returns four bytes that a cooked line would change: ^C
// would raise a signal, CR would become LF and ^D would end the read. A second read, with nothing
// pending, must return 0 bytes only after really waiting.
TEST(SerialRead, RawModeAndTimeoutLength) {
  Pty pty;
  SerialSettings settings;
  ASSERT_EQ(pty.port->GetSettings(&settings), ApiRet::Ok);
  settings.readTimeout = std::chrono::milliseconds(300);
  settings.readMode = ReadMode::WaitSomething;
  ASSERT_EQ(pty.port->SetSettings(settings), ApiRet::Ok);
  // Raw: control characters and CR arrive unchanged, nothing is echoed.
  const char bytes[] = "\x03\r\x04\x1a";
  ASSERT_EQ(write(pty.master, bytes, 4), 4);
  char buf[8];
  size_t got;
  ASSERT_EQ(ReadSerial(pty.slave, pty.port.get(), buf, sizeof buf, &got), ApiRet::Ok);
  EXPECT_EQ(std::string(buf, got), std::string(bytes, 4));
  // Timing starts after the first read, so only the wait of the empty read is measured.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ReadSerial(pty.slave, pty.port.get(), buf, sizeof buf, &got), ApiRet::Ok);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ElapsedMs(start), 250);  // a lower bound only: the time-out is really waited
}

// A pipe is no tty, so Open refuses it and returns null. 12345 is not an accepted rate and is
// refused; 19200 is accepted and is read back unchanged.
TEST(SerialPort, BitRatesAndDescriptorsThatAreNoTty) {
  Pty pty;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(SerialPort::Open(fds[0], false), nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(pty.port->SetBitRate(12345), ApiRet::InvalidParameter);
  EXPECT_EQ(pty.port->SetBitRate(19200), ApiRet::Ok);
  uint32_t bps = 0;
  EXPECT_EQ(pty.port->GetBitRate(&bps), ApiRet::Ok);
  EXPECT_EQ(bps, 19200u);
}

// Both ownership modes are checked. Open must switch off canonical input, echo, signals and
// CR-to-NL, and destroying the port must restore the original flags. Only an owning port closes
// the descriptor, so in the borrowing case the test closes slave itself.
TEST(SerialPort, RawWhileOpenAndPutBackOnClose) {
  for (const bool ownsFd : {false, true}) {
    SCOPED_TRACE(ownsFd ? "owning the descriptor" : "borrowing the descriptor");
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh pty is cooked
    auto port = SerialPort::Open(slave, ownsFd);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->fd(), slave);
    termios raw{};
    ASSERT_EQ(tcgetattr(master, &raw), 0);  // the settings belong to the tty, not the descriptor
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    port.reset();
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(IsOpenHandle(slave), !ownsFd);
    if (!ownsFd) close(slave);
    close(master);
  }
}

// A socket pair is used with a null device: ReadSerial, WriteSerial and FlushSerialInput then act
// on the plain descriptor. The flush must still discard the 4 pending bytes.
TEST(SerialRead, WithoutADeviceReadAndWriteArePlain) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  size_t n = 0;
  ASSERT_EQ(WriteSerial(sv[0], nullptr, "xyz", 3, &n), ApiRet::Ok);
  EXPECT_EQ(n, 3u);
  char buf[8];
  ASSERT_EQ(ReadSerial(sv[1], nullptr, buf, sizeof buf, &n), ApiRet::Ok);
  EXPECT_EQ(std::string(buf, n), "xyz");
  ASSERT_EQ(WriteSerial(sv[0], nullptr, "more", 4, &n), ApiRet::Ok);
  int avail = 0;
  ASSERT_EQ(ioctl(sv[1], FIONREAD, &avail), 0);  // a Unix socket delivers at once
  ASSERT_EQ(avail, 4);
  ASSERT_EQ(FlushSerialInput(sv[1], nullptr), ApiRet::Ok);  // drained without a device
  ASSERT_EQ(ioctl(sv[1], FIONREAD, &avail), 0);
  EXPECT_EQ(avail, 0);
  close(sv[0]);
  close(sv[1]);
}

// Each flag maps to its own termios bit: rtsCts to CRTSCTS, output XON/XOFF to IXON, input
// XON/XOFF to IXOFF, and the two characters to VSTART and VSTOP. The last row combines CRTSCTS
// with IXOFF to show that they are set independently. GetSettings must give back exactly what was
// set.
TEST(SerialDevice, SettingsAndFormatReachTheTermios) {
  Pty pty;
  SerialDevice* dev = pty.port.get();
  struct Row {
    const char* name;
    bool rtsCts, xonOut, xonIn;
    uint8_t xon, xoff;
  } rows[] = {
      {"no flow control", false, false, false, 0x11, 0x13},
      {"hardware flow control", true, false, false, 0x11, 0x13},
      {"XON/XOFF both ways, own characters", false, true, true, 0x05, 0x06},
      {"XON/XOFF for our output only", false, true, false, 0x11, 0x13},
      {"XON/XOFF for our input only", true, false, true, 0x11, 0x13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SerialSettings s;
    s.rtsCts = r.rtsCts;
    s.xonXoffOutput = r.xonOut;
    s.xonXoffInput = r.xonIn;
    s.xonChar = r.xon;
    s.xoffChar = r.xoff;
    ASSERT_EQ(dev->SetSettings(s), ApiRet::Ok);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, r.rtsCts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, r.xonOut);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, r.xonIn);
    EXPECT_EQ(t.c_cc[VSTART], r.xon);
    EXPECT_EQ(t.c_cc[VSTOP], r.xoff);
    SerialSettings back;
    ASSERT_EQ(dev->GetSettings(&back), ApiRet::Ok);
    EXPECT_EQ(back, s);
  }
  // The rows depend on their order: a refused format leaves the termios unchanged. After "5S1"
  // sets CMSPAR, both refused rows still expect CMSPAR alone.
  struct Format {
    const char* name;
    uint8_t dataBits;
    Parity parity;
    uint8_t stopBits;
    ApiRet result;
    tcflag_t cflag;  // of PARODD | CMSPAR | CSTOPB
  } formats[] = {
      {"8N1", 8, Parity::None, 1, ApiRet::Ok, 0},
      {"7E2", 7, Parity::Even, 2, ApiRet::Ok, CSTOPB},
      {"7O1", 7, Parity::Odd, 1, ApiRet::Ok, PARODD},
      {"8M1", 8, Parity::Mark, 1, ApiRet::Ok, CMSPAR | PARODD},
      {"5S1", 5, Parity::Space, 1, ApiRet::Ok, CMSPAR},
      {"9 data bits refused", 9, Parity::None, 2, ApiRet::InvalidParameter, CMSPAR},
      {"0 stop bits refused", 8, Parity::Odd, 0, ApiRet::InvalidParameter, CMSPAR},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(dev->SetCharacterFormat(f.dataBits, f.parity, f.stopBits), f.result);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    // A pty keeps CS8 without PARENB whatever is asked; the other bits show the request.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), f.cflag);
  }
}
