// SPDX-License-Identifier: MIT
// How a session ends on each kind of link when its program ends or cannot start: the
// caller sees the last picture, a pipe link gets the end record last, the link is
// closed, and the engine says so and exits with the right code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/screenpacket.h"
#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::LinkKindName;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};

struct Ending {
  const char* name;
  std::vector<std::string> program;
  int exitCode;
  const char* lastPicture;  // on the caller's screen at the end
};

const Ending kEndings[] = {
    {"program ends", {"sh", "-c", "printf 'last words\\n'; exit 3"}, 0, "last words"},
    {"program cannot start", {"no-such-program-here"}, 1, "Can not spawn process!"},
};

class SessionEnd : public ::testing::TestWithParam<LinkKind> {};

TEST_P(SessionEnd, EngineEndsCleanly) {
  const bool pipe = GetParam() == LinkKind::Socket;
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    TelmoxSession session(BuiltProgram("telmox"));
    ASSERT_TRUE(session.Start(GetParam(), {}, e.program, kEnv));
    EXPECT_EQ(session.WaitExit(15000), e.exitCode) << session.output();
    EXPECT_NE(session.output().find("Telmox terminated."), std::string::npos) << session.output();
    EXPECT_TRUE(session.WaitLinkEnd(5000));
    EXPECT_TRUE(session.remote().Shows(e.lastPicture)) << session.remote().Text();
    EXPECT_EQ(session.endRecordSeen(), pipe);
    if (pipe) {
      const std::string& got = session.received();
      const std::string end(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);
      ASSERT_GE(got.size(), end.size());
      EXPECT_EQ(got.substr(got.size() - end.size()), end) << "bytes after the end record";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, SessionEnd, ::testing::Values(LinkKind::Socket, LinkKind::Pty),
                         [](const auto& p) { return std::string(LinkKindName(p.param)); });

}  // namespace
}  // namespace telmox
