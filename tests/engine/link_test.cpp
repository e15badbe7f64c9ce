// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <thread>

#include "engine/link.h"
#include "engine/linkloan.h"
#include "engine/state.h"
#include "platform/file.h"
#include "platform/pipe.h"
#include "tests/fakes/fake_serial.h"

using namespace telmox;
using telmox::testing::FakeSerial;

namespace {

struct SocketPair {
  int local = -1, remote = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    local = fds[0];
    remote = fds[1];
  }
  ~SocketPair() {
    if (local >= 0) close(local);
    if (remote >= 0) close(remote);
  }
};

std::string ReadAll(int fd, size_t want) {
  std::string out;
  char buf[65536];
  while (out.size() < want) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

TEST(OpenLink, HandleForms) {
  SocketPair sp;
  struct Row {
    std::string name;
    bool ok;
  } rows[] = {
      {std::to_string(sp.local), true},
      {"%" + std::to_string(sp.local), true},
      {"%x", false},
      {"%", false},
      {"%5x", false},
      {"987", false},  // a handle number that is not open
      {"/nonexistent/device", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Link link;
    EXPECT_EQ(link.Open(row.name), row.ok);
    if (row.ok) {
      EXPECT_EQ(link.handle(), sp.local);
      EXPECT_TRUE(link.isPipe());
      EXPECT_FALSE(link.openedHere());
    }
  }
}

TEST(OpenLink, PipeHandleGetsNoDeviceRequest) {
  SocketPair sp;
  auto fake = std::make_shared<FakeSerial>();
  fake->failGet = true;  // what a pipe answers
  Link link;
  link.UseSerialDevice(fake);
  ASSERT_TRUE(link.Open(std::to_string(sp.local)));
  EXPECT_TRUE(link.isPipe());
  link.Close();
  EXPECT_TRUE(fake->settingsWrites.empty());
}

TEST(OpenLink, SerialSettingsAdjustedThenRestoredByClose) {
  SocketPair sp;
  auto fake = std::make_shared<FakeSerial>();
  SerialSettings original;
  original.writeTimeout = std::chrono::milliseconds(12340);
  original.readTimeout = std::chrono::milliseconds(5670);
  original.readMode = ReadMode::WaitAll;
  original.infiniteWrite = false;
  original.rtsCts = true;
  original.fifo = UartFifo::Auto;
  original.xonChar = 0x21;
  fake->SetSettingsDirect(original);
  {
    Link link;
    link.UseSerialDevice(fake);
    ASSERT_TRUE(link.Open("%" + std::to_string(sp.local)));
    EXPECT_FALSE(link.isPipe());
    SerialSettings expected = original;
    expected.infiniteWrite = true;
    expected.readTimeout = std::chrono::seconds(1);
    expected.readMode = ReadMode::WaitSomething;
    EXPECT_EQ(fake->Settings(), expected) << "only the time-outs and the read mode change";
    link.SetWriteTimeout(0);
    expected.infiniteWrite = false;
    expected.writeTimeout = std::chrono::milliseconds(0);
    EXPECT_EQ(fake->Settings(), expected);
    EXPECT_EQ(link.Serial(), fake);
    link.Close();
    EXPECT_EQ(link.Serial(), nullptr);
  }
  EXPECT_EQ(fake->Settings(), original);
  EXPECT_TRUE(IsOpenHandle(sp.local));  // an adopted handle stays open
}

TEST(OpenLink, SerialSettingsWriteFailureFailsTheOpen) {
  SocketPair sp;
  auto fake = std::make_shared<FakeSerial>();
  fake->failSet = true;
  Link link;
  link.UseSerialDevice(fake);
  EXPECT_FALSE(link.Open(std::to_string(sp.local)));
}

TEST(OpenLink, APtyGetsASerialPortOfItsOwn) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  {
    Link link;
    ASSERT_TRUE(link.Open(std::to_string(slave)));
    EXPECT_FALSE(link.isPipe());
    ASSERT_NE(link.Serial(), nullptr);
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));  // raw while the link is open
    // Reads return what came: the read mode is wait-for-something.
    ASSERT_EQ(::write(master, "hi", 2), 2);
    char buf[8];
    size_t got = 0;
    ASSERT_EQ(link.WaitInput(5000, {}), LinkWait::Input);
    ASSERT_EQ(link.Read(buf, sizeof buf, &got), ApiRet::Ok);
    EXPECT_EQ(std::string(buf, got), "hi");
    link.Close();
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_lflag, before.c_lflag);  // put back by Close
    EXPECT_TRUE(IsOpenHandle(slave));      // adopted: not ours to close
  }
  ::close(slave);
  ::close(master);
}

TEST(LinkCarrier, PipeFollowsLinkAliveSerialFollowsDcd) {
  SocketPair pipe;
  Link p;
  ASSERT_TRUE(p.Open(std::to_string(pipe.local)));
  EXPECT_TRUE(p.Carrier());
  p.alive.store(false);
  EXPECT_FALSE(p.Carrier());

  SocketPair line;
  auto fake = std::make_shared<FakeSerial>();
  Link s;
  s.UseSerialDevice(fake);
  ASSERT_TRUE(s.Open(std::to_string(line.local)));
  fake->SetInputs(kSignalDcd | kSignalCts);
  EXPECT_TRUE(s.Carrier());
  fake->SetInputs(kSignalCts);
  EXPECT_FALSE(s.Carrier());
  s.Close();
}

TEST(FlushOutput, NeverLosesOrReordersBytesAcrossChunks) {
  SocketPair sp;
  Link link;
  ASSERT_TRUE(link.Open(std::to_string(sp.local)));
  ASSERT_GT(link.ChunkLimit(), 0u);
  ASSERT_LE(link.ChunkLimit(), kLinkBufferSize);
  std::mt19937 rng(7);
  std::string sent;
  std::string received;
  std::thread reader([&] { received = ReadAll(sp.remote, SIZE_MAX); });
  std::vector<uint8_t> buf(kLinkBufferSize);
  while (sent.size() < 3'000'000) {
    // Chunks of every size up to the limit, including 1 and the limit itself.
    size_t n = 1 + rng() % link.ChunkLimit();
    if (rng() % 10 == 0) n = link.ChunkLimit();
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(rng());
    sent.append(reinterpret_cast<char*>(buf.data()), n);
    link.FlushOutput(buf.data(), n);  // buf is reused at once: the link must have copied it
  }
  // A synchronous writer waits for the asynchronous write to finish first.
  const char tail[] = "END";
  ASSERT_EQ(link.WriteExclusive(tail, 3), ApiRet::Ok);
  sent += "END";
  shutdown(sp.local, SHUT_WR);
  reader.join();
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(CloseLink, GivesUpWaitingForPendingOutputAfterTheLimit) {
  SocketPair sp;
  auto link = std::make_unique<Link>();
  link->closeWaitMs = 200;
  ASSERT_TRUE(link->Open(std::to_string(sp.local)));
  // Fill the socket so the asynchronous write cannot complete while nobody reads.
  ASSERT_EQ(fcntl(sp.local, F_SETFL, O_NONBLOCK), 0);
  const std::vector<uint8_t> big(kLinkBufferSize, 'x');
  size_t filled = 0;
  for (ssize_t n; (n = write(sp.local, big.data(), big.size())) > 0;) filled += static_cast<size_t>(n);
  ASSERT_EQ(fcntl(sp.local, F_SETFL, 0), 0);
  link->FlushOutput(big.data(), big.size());
  EXPECT_TRUE(link->writeLock.IsLocked());
  link->Close();  // must come back although the write is still pending
  // Closing a pipe link ends the conversation, which also ends the stalled write.
  EXPECT_TRUE(link->writeLock.WaitFree(10000));
  EXPECT_GE(filled, 1u);
  link.reset();  // the writer has finished and is joined
}

TEST(LinkLock, ReleasedByAnotherThreadAndGivenUpOnStop) {
  LinkLock lock;
  ASSERT_TRUE(lock.Lock());
  EXPECT_FALSE(lock.LockFor(20));  // taken: a second taker waits
  EXPECT_FALSE(lock.WaitFree(20));
  // The asynchronous writer releases what the screen thread took.
  std::thread writer([&] { lock.Unlock(); });
  EXPECT_TRUE(lock.WaitFree(10000));
  writer.join();
  ASSERT_TRUE(lock.Lock());
  // A thread waiting for a lock held by a borrower gives up when it is asked to stop.
  std::jthread waiter([&](std::stop_token st) { EXPECT_FALSE(lock.Lock(st)); });
  waiter.request_stop();
  waiter.join();
  EXPECT_TRUE(lock.IsLocked());
}
