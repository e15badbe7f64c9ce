// SPDX-License-Identifier: MIT
// vdmlink's loop over real pipes with a fake driver: keys typed once on their release,
// queries answered (zeros where the driver cannot serve), other commands ignored, the
// end after a session-0 request (carried out first) or a short read. And the program
// itself, started as the engine starts it, with two inherited handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "platform/process.h"
#include "tests/fakes/fake_dos_driver.h"
#include "vdmlink/server.h"

namespace telmox {
namespace {

using testing::FakeDosDriver;

DosLinkMessage Request(uint16_t session, uint16_t command, uint8_t ch = 0, uint8_t scan = 0,
                       uint8_t status = 0, uint16_t driverFlags = 0) {
  DosLinkMessage m;
  m.session = session;
  m.command = command;
  m.key.charCode = ch;
  m.key.scanCode = scan;
  m.key.keyStatus = status;
  m.key.driverFlags = driverFlags;
  return m;
}

// The two pipes between an engine and the server.
class Pipes {
 public:
  Pipes() {
    EXPECT_EQ(MakePipePair(&requestRead, &requestWrite, false), ApiRet::Ok);
    EXPECT_EQ(MakePipePair(&replyRead, &replyWrite, false), ApiRet::Ok);
  }
  ~Pipes() {
    for (Handle h : {requestRead, requestWrite, replyRead, replyWrite})
      if (h != kNoHandle) (void)Close(h);
  }
  void Send(const std::vector<DosLinkMessage>& requests) {
    for (const DosLinkMessage& m : requests) SendBytes(&m, sizeof m);
  }
  void SendBytes(const void* p, size_t n) {
    size_t written = 0;
    ASSERT_EQ(Write(requestWrite, p, n, &written), ApiRet::Ok);
  }
  void EndRequests() {
    (void)Close(requestWrite);
    requestWrite = kNoHandle;
  }
  // Everything the server wrote; the caller has closed every write end first.
  std::string Replies() {
    (void)Close(replyWrite);
    replyWrite = kNoHandle;
    std::string all;
    char buf[256];
    size_t got = 0;
    while (!Failed(Read(replyRead, buf, sizeof buf, &got)) && got > 0) all.append(buf, got);
    return all;
  }
  // Bytes left unread in the request pipe.
  int Unread() const {
    int n = 0;
    (void)ioctl(requestRead, FIONREAD, &n);
    return n;
  }

  Handle requestRead = kNoHandle, requestWrite = kNoHandle;
  Handle replyRead = kNoHandle, replyWrite = kNoHandle;
};

std::string Reply(uint16_t a, uint16_t b) {
  const DosLinkReply r{a, b};
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST(VdmlinkServer, TypesKeysOnReleaseAnswersQueriesAndEndsAfterTheStopRequest) {
  FakeDosDriver driver;
  FakeDosDriver::Session& dos = driver.Add(5);
  dos.cursorRow = 12;
  dos.cursorCol = 40;
  dos.columns = 132;
  driver.Add(6, RawKeyCodes::KeyCodes);
  Pipes pipes;
  pipes.Send({
      Request(5, kDosDeliverKey, 0, 0x3B, kKeyStatusExtended, 0),               // F1 press
      Request(5, kDosDeliverKey, 0, 0x3B, kKeyStatusExtended, kDriverRelease),  // F1 release
      Request(5, kDosDeliverKey, 0xE0, 0x48, kKeyStatusExtended, kDriverRelease),
      Request(6, kDosDeliverKey, 0xE0, 0x48, kKeyStatusExtended, kDriverRelease),
      Request(5, 7, 'x', 0x2D, kKeyStatusFinal, kDriverRelease),  // nothing, no reply
      Request(5, kDosCursorQuery),
      Request(5, kDosModeQuery),
      Request(9, kDosDeliverKey, 'a', 0x1E, kKeyStatusFinal, kDriverRelease),  // no such session
      Request(9, kDosCursorQuery),                                              // zeros
      Request(0, kDosCursorQuery),  // the stop: answered (zeros: session 0 is none), then the end
      Request(5, kDosDeliverKey, 'a', 0x1E, kKeyStatusFinal, kDriverRelease),  // never read
  });
  ServeRequests(pipes.requestRead, pipes.replyWrite, driver);
  EXPECT_EQ(driver.Typed(5), "\x3B\xBB\xE0\x48\xE0\xC8");
  EXPECT_EQ(driver.Typed(6), "\x67\xE7");
  EXPECT_EQ(pipes.Replies(), Reply(12, 40) + Reply(25, 132) + Reply(0, 0) + Reply(0, 0));
  EXPECT_EQ(pipes.Unread(), static_cast<int>(sizeof(DosLinkMessage)));
}

TEST(VdmlinkServer, AShortReadEndsIt) {
  FakeDosDriver driver;
  driver.Add(5);
  {
    SCOPED_TRACE("the engine went without a stop request");
    Pipes pipes;
    pipes.Send({Request(5, kDosDeliverKey, 'a', 0x1E, kKeyStatusFinal, kDriverRelease)});
    pipes.EndRequests();
    ServeRequests(pipes.requestRead, pipes.replyWrite, driver);
    EXPECT_EQ(pipes.Replies(), "");
  }
  {
    SCOPED_TRACE("part of a request");
    Pipes pipes;
    const DosLinkMessage m = Request(5, kDosCursorQuery);
    pipes.SendBytes(&m, 10);
    pipes.EndRequests();
    ServeRequests(pipes.requestRead, pipes.replyWrite, driver);
    EXPECT_EQ(pipes.Replies(), "");
  }
  EXPECT_EQ(driver.Typed(5), "\x1E\x9E");
}

// The program, started the way the engine starts it: the handle numbers in hexadecimal.
TEST(VdmlinkProgram, ServesThroughInheritedHandlesAndEndsWithZero) {
  const std::string program = std::string(TELMOX_BUILD_DIR) + "/vdmlink";
  Pipes pipes;
  // Handle numbers above 9 show the hexadecimal form.
  const Handle requestRead = fcntl(pipes.requestRead, F_DUPFD_CLOEXEC, 10);
  const Handle replyWrite = fcntl(pipes.replyWrite, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(requestRead, 10);
  ASSERT_GE(replyWrite, 10);
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%X", static_cast<unsigned>(requestRead));
  std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(replyWrite));
  SpawnOptions options;
  options.inheritFds = {requestRead, replyWrite};
  pid_t pid = 0;
  ASSERT_EQ(ExecAsync(program, {"vdmlink", a, b}, &pid, options), ApiRet::Ok);
  (void)Close(requestRead);
  (void)Close(replyWrite);
  // Console 0 is never served: zeros, then the end.
  pipes.Send({Request(0, kDosModeQuery)});
  ExecResult result;
  ASSERT_EQ(WaitChild(pid, true, &result), ApiRet::Ok);
  EXPECT_EQ(result.resultCode, 0);
  EXPECT_EQ(pipes.Replies(), Reply(0, 0));

  // Wrong arguments: a usage message and code 2.
  ASSERT_EQ(ExecAsync(program, {"vdmlink", "0x7"}, &pid, {}), ApiRet::Ok);
  ASSERT_EQ(WaitChild(pid, true, &result), ApiRet::Ok);
  EXPECT_EQ(result.resultCode, 2);
}

}  // namespace
}  // namespace telmox
