// SPDX-License-Identifier: MIT
// Serial reads over a pty pair: the emulated control block's time-outs drive Read.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/handle.h"
#include "platform/serial.h"

using namespace telmox;

namespace {

struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ForgetSerial(slave);
    close(master);
    close(slave);
  }
};

long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since).count());
}

}  // namespace

TEST(SerialRead, ReadModesHonourTheControlBlock) {
  Pty pty;
  DcbInfo dcb;
  ASSERT_EQ(QueryDcb(pty.slave, &dcb), ApiRet::Ok);  // a tty has a control block
  dcb.readTimeout = 10;                               // 0.1 s
  struct Row {
    const char* name;
    uint8_t mode;
    const char* input;
    size_t ask;
    std::string want;
  } rows[] = {
      {"wait-for-something returns what came", kReadWaitSomething, "ab", 10, "ab"},
      {"normal waits for the rest until the time-out", kReadNormal, "abc", 10, "abc"},
      {"normal returns once the count is complete", kReadNormal, "abcdef", 4, "abcd"},
      {"no-wait with nothing there", kReadNoWait, "", 10, ""},
      {"time-out with nothing there", kReadWaitSomething, "", 10, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dcb.timeoutFlags = row.mode;
    ASSERT_EQ(SetDcb(pty.slave, dcb), ApiRet::Ok);
    ASSERT_EQ(FlushInput(pty.slave), ApiRet::Ok);
    const std::string in = row.input;
    if (!in.empty()) ASSERT_EQ(write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    usleep(20000);
    char buf[16];
    size_t got = 99;
    ASSERT_EQ(Read(pty.slave, buf, row.ask, &got), ApiRet::Ok);
    EXPECT_EQ(std::string(buf, got), row.want);
  }
}

TEST(SerialRead, RawModeAndTimeoutLength) {
  Pty pty;
  DcbInfo dcb;
  ASSERT_EQ(QueryDcb(pty.slave, &dcb), ApiRet::Ok);
  dcb.readTimeout = 29;  // 0.3 s
  dcb.timeoutFlags = kReadWaitSomething;
  ASSERT_EQ(SetDcb(pty.slave, dcb), ApiRet::Ok);
  // Raw: control characters and CR arrive unchanged, nothing is echoed.
  const char bytes[] = "\x03\r\x04\x1a";
  ASSERT_EQ(write(pty.master, bytes, 4), 4);
  char buf[8];
  size_t got;
  ASSERT_EQ(Read(pty.slave, buf, sizeof buf, &got), ApiRet::Ok);
  EXPECT_EQ(std::string(buf, got), std::string(bytes, 4));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Read(pty.slave, buf, sizeof buf, &got), ApiRet::Ok);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ElapsedMs(start), 250);  // a lower bound only: the time-out is really waited
}

TEST(SerialDevice, BitRatesAndHandlesWithoutDevice) {
  Pty pty;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  DcbInfo dcb;
  EXPECT_EQ(QueryDcb(fds[0], &dcb), ApiRet::InvalidFunction);
  EXPECT_EQ(SerialFor(fds[0]), nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(SerialFor(pty.slave)->SetBitRate(12345), ApiRet::InvalidParameter);
  EXPECT_EQ(SerialFor(pty.slave)->SetBitRate(19200), ApiRet::Ok);
  uint32_t bps = 0;
  EXPECT_EQ(SerialFor(pty.slave)->GetBitRate(&bps), ApiRet::Ok);
  EXPECT_EQ(bps, 19200u);
}
