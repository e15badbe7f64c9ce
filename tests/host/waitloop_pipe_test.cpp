// SPDX-License-Identifier: MIT
// The wait for a caller on a pipe line, in process: greeting, a caller who leaves at the
// prompt, the next caller's log-on; and the welcome file's blocks.
#include <gtest/gtest.h>
#include <poll.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/screenpacket.h"
#include "host/hostclock.h"
#include "host/waitloop.h"
#include "host_support.h"
#include "platform/pipe.h"
#include "tests/host/driver_caller.h"
#include "waitloop_support.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

constexpr int kMs = 10000;
constexpr const char* kLinePipe = "\\PIPE\\WAITLINE";

class PipeWaitRig : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TELMOX_PIPE_DIR", dir_.File("pipes").c_str(), 1);
    dir_.Write("TELMOX.CFG", "\\PIPE\\WAITLINE;8;1;N;N;N;N;0;0;0;0;0;0;P;0;100;Y;14\n"
                             "visitor;_;_;/bin/sh;Y;_;_\n");
    cfg_.Device = kLinePipe;
    cfg_.LineType = 'P';
    cfg_.WelcomeFile = dir_.File("MISSING.TXT");
    ASSERT_EQ(line_.OpenLine([](uint32_t) { return ApiRet::Ok; }), ApiRet::Ok);
    log_.CreateIfMissing();
  }
  void TearDown() override {
    line_.ClosePipes();
    unsetenv("TELMOX_PIPE_DIR");
  }
  int Connect() {
    Handle h = kNoHandle;
    EXPECT_EQ(ConnectToPipe(kLinePipe, false, &h), ApiRet::Ok);
    return h;
  }

  TempDir dir_;
  HostConfig cfg_;
  RecordingScreen screen_;
  PollWaiter poll_{SystemClock()};
  RecordingWaiter waiter_{poll_};
  HostClock clock_{SystemClock(), waiter_, 2};
  HostLine line_{cfg_, screen_, clock_};
  EventLog log_{dir_.File("EVENTS.LOG"), screen_};
  Modem modem_{line_, log_};
  LogOn logon_{line_, modem_, log_, dir_.File("TELMOX.CFG"), ""};
  WaitLoop wait_{line_, modem_, logon_, log_, screen_};
};

TEST_F(PipeWaitRig, CallerWhoLeavesAtThePromptIsHungUpAndTheNextIsServed) {
  std::string first, second;
  std::vector<uint32_t> beforeCaller;
  std::thread callers([&] {
    // Host mode is asleep in the wait for a caller before the first one comes.
    if (WaitUntil([&] { return waiter_.Waiting(); }, kMs)) beforeCaller = waiter_.Limits();
    const int a = Connect();
    first = ReadFromFd(a, "Enter user name: ", kMs);
    shutdown(a, SHUT_WR);  // the caller goes away
    first += ReadFromFd(a, "", kMs);
    close(a);
    const int b = Connect();
    second = ReadFromFd(b, "Enter user name: ", kMs);
    write(b, "visitor\r", 8);
    second += ReadFromFd(b, "Enter password:  ", kMs);
    write(b, "pw\r", 3);
    second += ReadFromFd(b, "", kMs);  // until host mode lets go at the end of the test
    close(b);
  });
  UserRecord user;
  const WaitOutcome outcome = wait_.WaitForCaller(&user);
  line_.DisconnectPipe();
  callers.join();

  ASSERT_EQ(outcome, WaitOutcome::User);
  EXPECT_EQ(user.UserName, "visitor");
  EXPECT_EQ(user.ProgramLine, "/bin/sh");
  // One sleep without a time limit: nothing wakes host mode until a caller is there.
  EXPECT_EQ(beforeCaller, std::vector<uint32_t>{FdWaiter::kForever});
  // Without its welcome file a caller gets the banner only.
  const std::string greeting = "\x1b[0m\x1b[2J\x1b[H\r\n\r\n" + std::string(kProductBanner) +
                               "\r\n\r\n**EMSI_IRQ8E08\rEnter user name: ";
  EXPECT_EQ(first.substr(0, greeting.size()), greeting);
  EXPECT_EQ(second.substr(0, greeting.size()), greeting);
  // The lost caller is not counted as refused; the line is hung up with the
  // end-of-session record.
  const std::string ending = "Enter user name: " +
                             std::string(reinterpret_cast<const char*>(kEndOfSession), 7);
  // The connection probes (" \b") written while the prompt waited are not what is checked.
  for (size_t at; (at = first.find(" \b")) != std::string::npos;) first.erase(at, 2);
  ASSERT_GE(first.size(), ending.size());
  EXPECT_EQ(first.substr(first.size() - ending.size()), ending);

  const std::string log = TempDir::Read(dir_.File("EVENTS.LOG"));
  EXPECT_EQ(log.find("#Incorrect login attempt"), std::string::npos) << log;
  const size_t refused = log.find(" =>  Caller left before logging on\r\n");
  const size_t accepted = log.find(" =>  User successfully logged in: visitor");
  ASSERT_NE(refused, std::string::npos) << log;
  ASSERT_NE(accepted, std::string::npos) << log;
  EXPECT_LT(refused, accepted);
  EXPECT_FALSE(screen_.IsOpen(HostWindow::Status));
  EXPECT_FALSE(screen_.IsOpen(HostWindow::User));
  EXPECT_NE(screen_.shown[HostWindow::Status].find(
                "Waiting for pipe...\nPress Ctrl-C to exit program\n"),
            std::string::npos);
}

size_t OpenHandleCount() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the listing's own handle
}

// A pipe on another machine ("\\HOST:PORT\PIPE\NAME") is opened as a client for every
// caller; the connection of a caller who left is closed before the next one is opened.
TEST(BridgedPipeWait, OpensThePipeForEveryCallerWithoutKeepingTheOldConnection) {
  TempDir dir;
  dir.Write("TELMOX.CFG", "X\nvisitor;_;_;/bin/sh;Y;_;_\n");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  HostConfig cfg;
  cfg.Device = "\\\\127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "\\PIPE\\BRIDGE";
  cfg.LineType = 'P';
  RecordingScreen screen;
  PollWaiter waiter(SystemClock());
  HostClock clock(SystemClock(), waiter, 2);
  HostLine line(cfg, screen, clock);
  EventLog log("", screen);
  Modem modem(line, log);
  LogOn logon(line, modem, log, dir.File("TELMOX.CFG"), "");
  WaitLoop wait(line, modem, logon, log, screen);
  ASSERT_EQ(line.OpenLine([](uint32_t) { return ApiRet::Ok; }), ApiRet::Ok);
  ASSERT_TRUE(line.isClientPipe);
  const size_t before = OpenHandleCount();

  std::string first, second;
  std::thread server([&] {
    const int a = accept(listener, nullptr, nullptr);
    first = ReadFromFd(a, "Enter user name: ", kMs);
    close(a);  // the caller goes away
    const int b = accept(listener, nullptr, nullptr);
    second = ReadFromFd(b, "Enter user name: ", kMs);
    write(b, "visitor\r", 8);
    second += ReadFromFd(b, "Enter password:  ", kMs);
    write(b, "pw\r", 3);
    second += ReadFromFd(b, "", kMs);
    close(b);
    close(listener);
  });
  UserRecord user;
  const WaitOutcome outcome = wait.WaitForCaller(&user);
  const Handle connection = line.handle;
  shutdown(connection, SHUT_RDWR);
  server.join();

  ASSERT_EQ(outcome, WaitOutcome::User);
  EXPECT_EQ(user.UserName, "visitor");
  EXPECT_NE(first.find("Enter user name: "), std::string::npos);
  EXPECT_NE(second.find("Enter password:  "), std::string::npos);
  // The listener is gone, the live connection is new: nothing else is held.
  EXPECT_EQ(OpenHandleCount(), before);
  EXPECT_NE(screen.shown[HostWindow::Status].find("Waiting for NetSpan pipe " + cfg.Device),
            std::string::npos);
  (void)Close(connection);
}

TEST(WelcomeFile, IsSentWholeInBlocks) {
  TempDir dir;
  HostConfig cfg;
  cfg.LineType = 'P';
  RecordingScreen screen;
  ManualHostClock clock;
  HostLine line(cfg, screen, clock.host);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  line.handle = sv[0];
  for (size_t size : {size_t{0}, size_t{100}, size_t{1024}, size_t{2048}, size_t{2500}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string name = "W" + std::to_string(size) + ".TXT";
    dir.Write(name, content);
    SendWelcomeFile(line, dir.File(name));
    const uint8_t mark = '|';
    line.WriteLineRaw(&mark, 1);
    EXPECT_EQ(ReadFromFd(sv[1], "|", kMs), content + "|");
  }
  SendWelcomeFile(line, dir.File("NOSUCH.TXT"));
  SendWelcomeFile(line, "");
  line.WriteLineRaw("|");
  EXPECT_EQ(ReadFromFd(sv[1], "|", kMs), "|") << "a missing file sends nothing";
  EXPECT_TRUE(screen.shown[screen.Selected()].empty()) << "sent without local echo";
  close(sv[0]);
  close(sv[1]);
}

TEST(WelcomeFile, LineEndsBecomeCrLf) {
  const struct {
    const char* name;
    std::vector<std::string> blocks;
    std::string sent;
  } cases[] = {
      {"Linux line ends", {"one\ntwo\n"}, "one\r\ntwo\r\n"},
      {"CR LF stays", {"one\r\ntwo\r\n"}, "one\r\ntwo\r\n"},
      {"mixed", {"a\nb\r\nc\n"}, "a\r\nb\r\nc\r\n"},
      {"empty lines", {"\n\n"}, "\r\n\r\n"},
      {"a CR alone stays", {"a\rb"}, "a\rb"},
      {"CR LF split between blocks", {"a\r", "\nb"}, "a\r\nb"},
      {"LF at a block's start after text", {"a", "\nb"}, "a\r\nb"},
      {"no line end", {"text"}, "text"},
      {"nothing", {""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool lastWasCr = false;
    std::string out;
    for (const std::string& b : c.blocks) AppendWithCrLf(b, &lastWasCr, out);
    EXPECT_EQ(out, c.sent);
  }
}

// A file written on Linux reaches the caller with CR LF line ends, also where a line end
// falls on the boundary of the 1024-byte blocks.
TEST(WelcomeFile, LinuxLineEndsReachTheCallerAsCrLf) {
  TempDir dir;
  HostConfig cfg;
  cfg.LineType = 'P';
  RecordingScreen screen;
  ManualHostClock clock;
  HostLine line(cfg, screen, clock.host);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  line.handle = sv[0];
  std::string file(1023, 'x');
  file += "\r\nsecond line\n";  // CR the last byte of the first block, LF the next's first
  for (int i = 0; i < 150; ++i) file += "line " + std::to_string(i) + "\n";
  std::string want;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r')) want += '\r';
    want += file[i];
  }
  dir.Write("WELCOME.TXT", file);
  SendWelcomeFile(line, dir.File("WELCOME.TXT"));
  line.WriteLineRaw("|");
  EXPECT_EQ(ReadFromFd(sv[1], "|", kMs), want + "|");
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
