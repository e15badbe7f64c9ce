// SPDX-License-Identifier: MIT
// Running a session instance: its result, and what a request to end host mode does to a
// running one: asked to end (SIGTERM), and killed when it has not ended after the grace
// time, which passes on the waiter's clock.
#include "host/runsession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "host/eventlog.h"
#include "host_support.h"
#include "tests/host/driver_caller.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

constexpr int kMs = 20000;

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.Write(name, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

bool Gone(pid_t pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

TEST(SessionInstance, ResultWithoutAnEndRequest) {
  TempDir dir;
  Script(dir, "okprog", "exit 0");
  Script(dir, "badprog", "exit 3");
  ManualClock clock;
  ManualWaiter waiter(clock);
  EndRequest end;
  EXPECT_TRUE(RunSessionInstance(dir.File("OKPROG.EXE"), "OkProg!!!", {}, waiter, end));
  EXPECT_FALSE(RunSessionInstance(dir.File("BADPROG.EXE"), "BadProg!!!", {}, waiter, end));
  EXPECT_FALSE(RunSessionInstance(dir.File("MISSING.EXE"), "Missing!!!", {}, waiter, end));
  EXPECT_TRUE(clock.Sleeps().empty()) << "an instance is waited for without a time limit";
  EXPECT_EQ(RunningInstance(), 0);
}

// The request comes while the instance runs (once it has shown it is ready).
TEST(SessionInstance, EndRequestAsksTheInstanceToEndAndKillsItAfterTheGraceTime) {
  TempDir dir;
  const std::string ready = dir.File("ready"), asked = dir.File("asked");
  // Ends the normal way when asked: a clean exit, no kill.
  Script(dir, "polite", "trap 'kill $!; echo asked > " + asked + "; exit 0' TERM; sleep 600 >/dev/null 2>&1 & "
                        "echo > " + ready + "; wait");
  // Ignores the request: only the kill after the grace time ends it.
  Script(dir, "stubborn", "trap '' TERM; echo > " + ready + "; exec sleep 600 >/dev/null 2>&1");
  const struct {
    const char* name;
    const char* program;
    bool manualClock;  // the grace time passes on a manual clock
    bool result;
    bool askedFile;
  } rows[] = {
      {"ends when asked", "POLITE.EXE", false, true, true},
      {"ignores the request", "STUBBORN.EXE", true, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    unlink(ready.c_str());
    unlink(asked.c_str());
    ManualClock clock;
    ManualWaiter manual(clock);
    PollWaiter real(SystemClock());
    FdWaiter& waiter = r.manualClock ? static_cast<FdWaiter&>(manual) : real;
    EndRequest end;
    auto run = std::async(std::launch::async, [&] {
      return RunSessionInstance(dir.File(r.program), "Prog!!!", {}, waiter, end);
    });
    ASSERT_TRUE(WaitUntil([&] { return !ReadWholeFile(ready).empty(); }, kMs));
    const pid_t pid = RunningInstance();
    ASSERT_GT(pid, 0);
    end.Request();
    const bool ended = run.wait_for(std::chrono::milliseconds(kMs)) == std::future_status::ready;
    if (!ended) kill(pid, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.get(), r.result);
    EXPECT_EQ(!ReadWholeFile(asked).empty(), r.askedFile);
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(RunningInstance(), 0);
    if (r.manualClock) {
      EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>{kInstanceEndGraceMs});
    }
  }
}

// The instance inherits the standard handles and the line only (not what host mode was
// handed by whoever started it), and the hand-over's environment entries.
TEST(SessionInstance, InheritsOnlyTheLineAndTheHandOverEnvironment) {
  TempDir dir;
  const std::string out = dir.File("out");
  Script(dir, "probe", "for n in 50 51; do [ -e /proc/$$/fd/$n ] && echo fd$n; done > " + out +
                           "; echo \"$TELMOX_SECRET\" >> " + out);
  const int devnull = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: as inherited by host mode
  ASSERT_GE(devnull, 0);
  ASSERT_EQ(dup2(devnull, 50), 50);
  ASSERT_EQ(dup2(devnull, 51), 51);
  close(devnull);
  ManualClock clock;
  ManualWaiter waiter(clock);
  EndRequest end;
  InstanceHandOver handOver;
  handOver.line = 51;
  handOver.env = {"TELMOX_SECRET=pass word"};
  EXPECT_TRUE(RunSessionInstance(dir.File("PROBE.EXE"), "Probe!!!", handOver, waiter, end));
  close(50);
  close(51);
  EXPECT_EQ(ReadWholeFile(out), "fd51\npass word\n");
}

// Host mode's event log is named to the instance by its absolute path, so the instance
// can log the files of its transfers there.
TEST(SessionInstance, IsToldWhereHostModesEventLogIs) {
  TempDir dir;
  const std::string out = dir.File("out");
  Script(dir, "probe", "echo \"$TELMOX_EVENT_LOG\" > " + out);
  RecordingConsole con;
  EventLog log("", con);
  log.SetLogFile(dir.File("TELMOX.LOG"));
  ManualClock clock;
  ManualWaiter waiter(clock);
  EndRequest end;
  EXPECT_TRUE(RunSessionInstance(dir.File("PROBE.EXE"), "Probe!!!", {}, waiter, end));
  log.SetLogFile("");
  EXPECT_EQ(ReadWholeFile(out), dir.File("TELMOX.LOG") + "\n");
}

}  // namespace
