// SPDX-License-Identifier: MIT
// The wait for a call on a modem line with network requests: a requester on the request
// pipe either borrows the device (suspension) or talks through host mode to the modem
// (asynchronous gateway); the operator's Esc ends host mode while it holds the keyboard.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "host/hostclock.h"
#include "host/waitloop.h"
#include "host_support.h"
#include "platform/pipe.h"
#include "tests/fakes/fake_serial.h"
#include "waitloop_support.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

constexpr int kMs = 10000;
constexpr const char* kRequestPipe = "\\PIPE\\WAITREQ";

void WriteAllTo(int fd, std::string_view s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// A modem line (a socket pair with a fake serial device on host mode's end) waiting for a
// call, with a local request pipe.
class ModemWaitRig : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TELMOX_PIPE_DIR", dir_.File("pipes").c_str(), 1);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    modemFd_ = sv[1];
    device_ = std::make_shared<FakeSerial>();
    SerialSettings settings;
    settings.readTimeout = std::chrono::milliseconds(100);
    settings.readMode = ReadMode::WaitSomething;  // reads wait for something, up to the time-out
    device_->SetSettingsDirect(settings);
    device_->SetInputs(kSignalCts | kSignalDsr);  // no carrier
    line_.serial = device_;
    line_.handle = sv[0];

    cfg_.Device = "COM1";
    cfg_.LineType = 'H';
    cfg_.Speed = {19200, 9600, 0, 0, 0, 0};
    cfg_.RequestPipe = kRequestPipe;
    modem_.strings.AnswerInit = "I";
    modem_.strings.AnswerOff = "O";
    ASSERT_TRUE(line_.ServeRequestPipe());
  }
  void TearDown() override {
    if (line_.handle != kNoHandle) (void)Close(line_.handle);
    line_.ClosePipes();
    close(modemFd_);
    unsetenv("TELMOX_PIPE_DIR");
  }

  int OpenRequester() {
    Handle h = kNoHandle;
    EXPECT_EQ(ConnectToPipe(kRequestPipe, false, &h), ApiRet::Ok);
    return h;
  }
  std::string Log() const { return TempDir::Read(dir_.File("EVENTS.LOG")); }

  TempDir dir_;
  HostConfig cfg_;
  RecordingScreen screen_;
  // Waits of a second or more take 2% of their time; polls keep their pace.
  PollWaiter waiter_{SystemClock()};
  HostClock clock_{SystemClock(), waiter_, 2};
  HostLine line_{cfg_, screen_, clock_};
  EventLog log_{dir_.File("EVENTS.LOG"), screen_};
  Modem modem_{line_, log_};
  LogOn logon_{line_, modem_, log_, dir_.File("TELMOX.CFG"), ""};
  WaitLoop wait_{line_, modem_, logon_, log_, screen_};
  std::shared_ptr<FakeSerial> device_;
  int modemFd_ = -1;
};

TEST_F(ModemWaitRig, SuspensionLendsTheDeviceAndKeepsTheRequestPending) {
  log_.CreateIfMissing();
  // An Esc typed while host mode does not hold the keyboard is left alone.
  screen_.keys = {0x1B};
  line_.hasKeyboardFocus = false;
  std::string answers;
  std::thread requester([&] {
    const int h = OpenRequester();
    answers = ReadFromFd(h, std::string(1, '\0'), kMs);
    WriteAllTo(h, std::string(1, '\0'));  // asks for the device
    answers += ReadFromFd(h, "\x01", kMs);
    close(h);
  });
  UserRecord user;
  EXPECT_EQ(wait_.WaitForCaller(&user), WaitOutcome::NoUser);
  requester.join();

  EXPECT_EQ(answers, std::string("\x00\x01", 2));
  EXPECT_TRUE(user.UserName.empty());
  EXPECT_TRUE(line_.requestPending) << "the driver takes the line back once it is free";
  EXPECT_EQ(line_.handle, kNoHandle) << "the device was closed for the requester";
  EXPECT_EQ(ReadFromFd(modemFd_, "O", kMs), "IO") << "answering off before the line is lent";
  EXPECT_NE(Log().find(" Telmox temporarily suspended at network request"), std::string::npos);
  EXPECT_NE(screen_.shown[HostWindow::Status].find(
                "O\nTelmox network request received\n\nTelmox temporarily suspended at network request!\n"),
            std::string::npos);
  EXPECT_FALSE(screen_.IsOpen(HostWindow::Status));
  EXPECT_FALSE(screen_.IsOpen(HostWindow::User));
  EXPECT_EQ(screen_.keys.size(), 1u);
  // The request pipe listens again, without blocking.
  EXPECT_EQ(line_.AcceptRequester(), ApiRet::PipeNotConnected);
}

TEST_F(ModemWaitRig, GatewayRelaysBothWaysWithIdleNoticesUntilTheRequesterLeaves) {
  log_.CreateIfMissing();
  std::string modemSaw, requesterSaw;
  std::promise<void> modemDone;
  std::thread requester([&] {
    const int h = OpenRequester();
    requesterSaw = ReadFromFd(h, std::string(1, '\0'), kMs);
    WriteAllTo(h, "ATDT123\r");  // the first message is the first data for the line
    requesterSaw += ReadFromFd(h, "CONNECT 2400\r\n", kMs);
    // A block with 0x00 asks for a 0x00 for every quiet tenth of a second of the line.
    WriteAllTo(h, std::string("X\0", 2));
    requesterSaw += ReadFromFd(h, std::string(2, '\0'), kMs);
    WriteAllTo(h, "\x01");
    // Leaving while a notice is on its way may end the relay first: wait for the modem.
    modemDone.get_future().wait();
    close(h);
  });
  std::thread modem([&] {
    modemSaw = ReadFromFd(modemFd_, "ATDT123\r", kMs);
    WriteAllTo(modemFd_, "CONNECT 2400\r\n");
    modemSaw += ReadFromFd(modemFd_, "\x01", kMs);
    modemDone.set_value();
  });
  UserRecord user;
  EXPECT_EQ(wait_.WaitForCaller(&user), WaitOutcome::NoUser);
  requester.join();
  modem.join();

  EXPECT_EQ(modemSaw, std::string("IOATDT123\rX\0\x01", 13));
  ASSERT_GE(requesterSaw.size(), 1u + 14u + 2u);
  EXPECT_EQ(requesterSaw.substr(0, 15), std::string("\0CONNECT 2400\r\n", 15));
  EXPECT_EQ(requesterSaw.substr(15).find_first_not_of('\0'), std::string::npos);
  EXPECT_FALSE(line_.requestPending);
  EXPECT_NE(line_.handle, kNoHandle) << "the line stays with host mode";
  const std::string log = Log();
  const size_t started = log.find(" Asynchronous gateway started");
  ASSERT_NE(started, std::string::npos);
  EXPECT_NE(log.find(" Asynchronous gateway stopped", started), std::string::npos);
  EXPECT_EQ(line_.AcceptRequester(), ApiRet::PipeNotConnected);
}

TEST_F(ModemWaitRig, EscFromTheOperatorEndsTheWait) {
  log_.CreateIfMissing();
  screen_.keys = {'a', 0x1B};
  line_.hasKeyboardFocus = true;
  UserRecord user;
  EXPECT_EQ(wait_.WaitForCaller(&user), WaitOutcome::OperatorExit);
  EXPECT_NE(Log().find(" Telmox terminated"), std::string::npos);
  EXPECT_EQ(ReadFromFd(modemFd_, "IO", kMs), "IO");
  EXPECT_NE(screen_.shown[HostWindow::Status].find(
                "Initializing modem...\nI\nWaiting for carrier...\nPress <Esc> to exit program\nO"),
            std::string::npos);
}

}  // namespace
