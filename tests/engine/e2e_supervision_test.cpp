// SPDX-License-Identifier: MIT
// Supervision of the caller over real links: the inactivity warning answered and
// unanswered, the caller hanging up or forcing the exit, and "-d" keeping the session past
// a hang-up. Where the engine ends the session, the program and everything it started
// must be gone. A serial line whose far side vanishes leaves the engine waiting, not
// spinning.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::LinkKindName;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};

// Starts a long-running child, shows its own and the child's process ids, then prints
// back one line.
const char kWithChild[] =
    "sleep 1000 &\n"
    "printf '\\033[H\\033[2Jpids %s %s\\n' $$ $!\n"
    "read x\n"
    "printf 'got[%s]\\n' \"$x\"\n";

struct Pids {
  pid_t shell = 0;
  pid_t child = 0;
};

bool ReadPids(const RemoteTerminal& r, Pids* out) {
  const int row = r.FindRow("pids ");
  if (row < 0) return false;
  int a = 0, b = 0;
  if (std::sscanf(r.Row(row).c_str(), "pids %d %d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  out->shell = a;
  out->child = b;
  return true;
}

// A process that no longer exists or only waits to be reaped.
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool WaitGone(pid_t pid, int timeoutMs) {
  for (int waited = 0; !Gone(pid); waited += 50) {
    if (waited >= timeoutMs) return false;
    TelmoxSession::PauseMs(50);
  }
  return true;
}

// Starts telmox with the program above and reads the process ids off the caller's screen.
void StartWithChild(TelmoxSession& session, const ScratchDir& dir,
                    const std::vector<std::string>& options, Pids* pids,
                    LinkKind link = LinkKind::Socket) {
  ASSERT_TRUE(session.Start(link, options, {"sh", dir.Write("child.sh", kWithChild)}, kEnv));
  ASSERT_TRUE(session.WaitFor([pids](const RemoteTerminal& r) { return ReadPids(r, pids); }, 10000))
      << session.remote().Text();
  ASSERT_FALSE(Gone(pids->shell));
  ASSERT_FALSE(Gone(pids->child));
}

// User and system CPU time of a process so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i >= 14) ticks += std::stol(f);  // utime, stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool WarningUp(const RemoteTerminal& r) { return r.Shows("Inactivity timeout timer"); }

// The warning waits for its answer differently on a pipe link (repeated peeks) and on a
// serial line (the port's read time-out), so both run.
class Inactivity : public ::testing::TestWithParam<LinkKind> {};

TEST_P(Inactivity, AnsweredWarningKeepsTheSession) {
  ScratchDir dir;
  TelmoxSession session(BuiltProgram("telmox"));
  Pids pids;
  StartWithChild(session, dir, {"-i", "2"}, &pids, GetParam());
  ASSERT_TRUE(session.WaitFor(WarningUp, 8000)) << session.remote().Text();
  // The warning is drawn while the screen is captured: wait for the whole of it.
  EXPECT_TRUE(session.WaitFor(
      [](const RemoteTerminal& r) {
        return r.Shows("If you don't press a key within ten seconds you will be logged off");
      },
      5000));
  session.Type("x");
  EXPECT_TRUE(session.WaitFor(
      [](const RemoteTerminal& r) { return !WarningUp(r) && r.Shows("pids "); }, 5000))
      << session.remote().Text();
  EXPECT_TRUE(session.Running());
  EXPECT_FALSE(Gone(pids.shell));
  // The answer is not a key: the program reads an empty line.
  session.Type("\r");
  EXPECT_TRUE(session.WaitForText("got[]", 5000)) << session.remote().Text();
  EXPECT_EQ(session.WaitExit(10000), 0);
  EXPECT_EQ(session.output().find("User lost carrier"), std::string::npos) << session.output();
  // The program's leftover child goes with the session.
  EXPECT_TRUE(WaitGone(pids.child, 5000));
}

TEST_P(Inactivity, UnansweredWarningLogsTheCallerOff) {
  ScratchDir dir;
  TelmoxSession session(BuiltProgram("telmox"));
  Pids pids;
  StartWithChild(session, dir, {"-i", "2"}, &pids, GetParam());
  ASSERT_TRUE(session.WaitFor(WarningUp, 8000)) << session.remote().Text();
  // One dot a second, ten in all, before the log-off.
  EXPECT_TRUE(session.WaitFor([](const RemoteTerminal& r) { return r.Shows(".........."); }, 15000))
      << session.remote().Text();
  EXPECT_EQ(session.WaitExit(35000), 0);
  EXPECT_NE(session.output().find("User lost carrier"), std::string::npos) << session.output();
  EXPECT_NE(session.output().find("Telmox terminated."), std::string::npos) << session.output();
  EXPECT_TRUE(session.linkEnded());
  EXPECT_TRUE(WaitGone(pids.shell, 5000));
  EXPECT_TRUE(WaitGone(pids.child, 5000));
}

INSTANTIATE_TEST_SUITE_P(Links, Inactivity, ::testing::Values(LinkKind::Socket, LinkKind::Pty),
                         [](const auto& p) { return std::string(LinkKindName(p.param)); });

TEST(SupervisionEndToEnd, CallerEndsTheSession) {
  struct Way {
    const char* name;
    bool hangUp;  // else the force-exit command
  };
  for (const Way& way : {Way{"hanging up", true}, Way{"with ESC Ctrl-C", false}}) {
    SCOPED_TRACE(way.name);
    ScratchDir dir;
    TelmoxSession session(BuiltProgram("telmox"));
    Pids pids;
    StartWithChild(session, dir, {}, &pids);
    if (way.hangUp)
      session.CloseLink();
    else
      session.Type("\x1b\x03");
    EXPECT_EQ(session.WaitExit(30000), 0);
    EXPECT_NE(session.output().find("User lost carrier"), std::string::npos) << session.output();
    EXPECT_TRUE(WaitGone(pids.shell, 5000));
    EXPECT_TRUE(WaitGone(pids.child, 5000));
    if (!way.hangUp) {
      EXPECT_TRUE(session.WaitLinkEnd(5000));
      EXPECT_TRUE(session.endRecordSeen());
    }
  }
}

TEST(SupervisionEndToEnd, WithoutCarrierCheckTheSessionOutlivesTheCaller) {
  ScratchDir dir;
  // The program outlives the hang-up by three seconds, well past the point where a
  // carrier check would have stopped it, and leaves a mark.
  const std::string script = dir.Write(
      "outlive.sh", "printf 'ready\\n'\nsleep 3\necho survived > " + dir.path() + "/mark\n");
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {"-d"}, {"sh", script}, kEnv));
  ASSERT_TRUE(session.WaitForText("ready", 10000)) << session.remote().Text();
  session.CloseLink();
  EXPECT_EQ(session.WaitExit(15000), 0);
  EXPECT_EQ(dir.Read("mark"), "survived\n");
  EXPECT_EQ(session.output().find("User lost carrier"), std::string::npos) << session.output();
}

TEST(SupervisionEndToEnd, SerialLineGoneLeavesTheEngineIdle) {
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Pty, {}, {"sh", "-c", "printf 'ready\\n'; read x"}, kEnv));
  ASSERT_TRUE(session.WaitForText("ready", 10000)) << session.remote().Text();
  // Reads of the line now fail at once. A pty has no carrier signal to lose, so the
  // session goes on; its input loop must keep to its pace. The window is a measurement,
  // not a wait for an event.
  session.CloseLink();
  TelmoxSession::PauseMs(300);
  const double before = CpuSeconds(session.pid());
  TelmoxSession::PauseMs(1000);
  EXPECT_LT(CpuSeconds(session.pid()) - before, 0.3);
  EXPECT_TRUE(session.Running());
}

}  // namespace
}  // namespace telmox
