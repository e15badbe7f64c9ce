// SPDX-License-Identifier: MIT
// The engine's side of the DOS keyboard link, against the real vdmlink (built beside the
// tests) and against programs that are no vdmlink: the argument block, a program that
// cannot start, queries answered (zeros for a session that is no console), the stop
// request ending vdmlink, and a link that stops answering given up instead of waited on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/doslink.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::ScratchDir;

TEST(DosLinkArguments, TheHandlesInUpperCaseHexadecimal) {
  const std::string block = DosLinkArgumentBlock(7, 10);
  EXPECT_EQ(block.substr(0, 8), std::string("VDMLINK\0", 8));
  EXPECT_EQ(block.substr(block.size() - 2), std::string("\0\0", 2));
  EXPECT_EQ(ArgBlockToArgv(block), (std::vector<std::string>{"VDMLINK", "7", "A"}));
  EXPECT_EQ(ArgBlockToArgv(DosLinkArgumentBlock(255, 4096)),
            (std::vector<std::string>{"VDMLINK", "FF", "1000"}));
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0; }

TEST(DosLink, ServesUntilTheStopRequestEndsVdmlink) {
  std::atomic<uint16_t> session{0};
  DosLink link(session, SystemClock());
  ASSERT_TRUE(link.Start());
  ASSERT_TRUE(link.running());
  const pid_t pid = link.process();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(link.serving());
  // A session number no console has: the driver fails, the replies are zeros.
  session = 200;
  EXPECT_TRUE(link.serving());
  KeyPacket key;
  key.charCode = 'a';
  key.scanCode = 0x1E;
  key.keyStatus = kKeyStatusFinal;
  key.driverFlags = kDriverRelease;
  link.DeliverKey(key);
  DosScreenAnswer answer{9, 9, 9};
  ASSERT_TRUE(link.Query(&answer));
  EXPECT_EQ(answer.cursorRow, 0);
  EXPECT_EQ(answer.cursorCol, 0);
  EXPECT_EQ(answer.columns, 0);
  // The stop carries session 0 even while a session is served; vdmlink ends and is collected.
  link.Stop();
  EXPECT_FALSE(link.running());
  EXPECT_EQ(link.process(), 0);
  EXPECT_TRUE(Gone(pid));
  EXPECT_FALSE(link.Query(&answer));
  link.DeliverKey(key);  // nowhere to go, and no harm
}

// What goes through the request pipe, recorded by a stand-in for vdmlink: each key as
// one 18-byte request with the session word, and the stop with session 0 (the rest of the
// request as it last was).
TEST(DosLink, RequestsCarryTheSessionAndTheStopCarriesSessionZero) {
  ScratchDir dir;
  const std::string record = dir.path() + "/requests";
  const std::string program =
      dir.Write("recorder", "#!/bin/sh\nexec cat <&$(printf %d 0x$1) > " + record + "\n");
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  std::atomic<uint16_t> session{0x0107};
  DosLink link(session, SystemClock());
  link.stopGraceMs = 5000;
  ASSERT_TRUE(link.Start(program));
  KeyPacket key;
  key.charCode = 0xE0;
  key.scanCode = 0x48;
  key.keyStatus = kKeyStatusExtended;
  key.driverFlags = kDriverRelease;
  link.DeliverKey(key);
  link.Stop();
  const std::string keyBytes(reinterpret_cast<const char*>(&key), sizeof key);
  EXPECT_EQ(dir.Read("requests"), std::string("\x07\x01", 2) + keyBytes + std::string(2, '\0') +
                                      std::string(2, '\0') + keyBytes + std::string(2, '\0'));
}

TEST(DosLink, AProgramThatCannotStartLeavesTheLinkAbsent) {
  std::atomic<uint16_t> session{3};
  DosLink link(session, SystemClock());
  EXPECT_FALSE(link.Start("/nonexistent/VDMLINK.EXE"));
  EXPECT_FALSE(link.running());
  EXPECT_EQ(link.process(), 0);
  DosScreenAnswer answer;
  EXPECT_FALSE(link.Query(&answer));
  link.Stop();
}

// A vdmlink that hangs, or has gone, is given up: the screen thread never waits on it.
TEST(DosLink, ALinkThatDoesNotAnswerIsGivenUp) {
  ScratchDir dir;
  const struct {
    const char* name;
    const char* script;
  } rows[] = {{"hangs", "#!/bin/sh\nexec sleep 60\n"}, {"ends at once", "#!/bin/sh\nexit 0\n"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string program = dir.Write("fake-vdmlink", r.script);
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    std::atomic<uint16_t> session{4};
    DosLink link(session, SystemClock());
    link.replyTimeoutMs = 100;
    link.stopGraceMs = 100;
    ASSERT_TRUE(link.Start(program));
    const pid_t pid = link.process();
    DosScreenAnswer answer;
    EXPECT_FALSE(link.Query(&answer));
    EXPECT_FALSE(link.running());
    link.Stop();
    EXPECT_TRUE(Gone(pid));
  }
}

}  // namespace
}  // namespace telmox
