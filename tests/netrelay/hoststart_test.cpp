// SPDX-License-Identifier: MIT
// Reaching the engine: host mode is started only when nobody serves the pipe, at most
// once, and a host mode that ends before serving stops the wait at once.
#include "netrelay/hoststart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telmox {
namespace {

// One ReachEngine scenario. Connect calls past the end of connects get Ok. startWorks is what
// startHost returns. hostEndsAfterPauses makes hostEnded true once that many pauses have passed.
struct Row {
  const char* name;
  std::vector<ApiRet> connects;  // the answers of the connects, in turn (then Ok)
  bool startAllowed;
  bool startWorks;
  int hostEndsAfterPauses;  // -1: never
  ReachResult result;
  int starts;
  int pauses;
};

// policy.attempts is 5 for every row. Two traces: in "no socket", three FileNotFound answers give
// one start and two pauses before the fourth connect gets Ok. In "nobody ever serves", starting is
// not allowed, so five PipeBusy attempts with four pauses end in NoConnection.
TEST(ReachEngine, StartsHostModeOnlyWhenNobodyServes) {
  const std::vector<Row> rows = {
      {"served", {}, true, true, -1, ReachResult::Connected, 0, 0},
      {"no socket: started, served on the third try", {ApiRet::FileNotFound, ApiRet::FileNotFound, ApiRet::FileNotFound},
       true, true, -1, ReachResult::Connected, 1, 2},
      {"a socket nobody listens on: started", {ApiRet::PipeBusy, ApiRet::PipeBusy}, true, true, -1,
       ReachResult::Connected, 1, 1},
      {"another failure: no start, retried", {ApiRet::AccessDenied, ApiRet::AccessDenied}, true, true, -1,
       ReachResult::Connected, 0, 1},
      {"a pipe elsewhere: never started", {ApiRet::FileNotFound, ApiRet::FileNotFound}, false, true, -1,
       ReachResult::Connected, 0, 1},
      {"telmox cannot be started", {ApiRet::FileNotFound}, true, false, -1, ReachResult::StartFailed, 0, 0},
      {"host mode ends at once", std::vector<ApiRet>(200, ApiRet::FileNotFound), true, true, 2,
       ReachResult::HostEnded, 1, 2},
      {"nobody ever serves", std::vector<ApiRet>(200, ApiRet::PipeBusy), false, true, -1,
       ReachResult::NoConnection, 0, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t next = 0;
    int starts = 0, pauses = 0;
    ReachSteps steps;
    steps.connect = [&](Handle* h) {
      const ApiRet r = next < row.connects.size() ? row.connects[next] : ApiRet::Ok;
      ++next;
      if (r == ApiRet::Ok) *h = 7;
      return r;
    };
    steps.startHost = [&] {
      // Only a start that works is counted, so in "telmox cannot be started" starts stays 0, and
      // started must then be false.
      starts += row.startWorks ? 1 : 0;
      return row.startWorks;
    };
    // In "host mode ends at once", hostEnded turns true after the second pause, which stops the
    // wait while connects still fail.
    steps.hostEnded = [&] { return row.hostEndsAfterPauses >= 0 && pauses >= row.hostEndsAfterPauses; };
    steps.pause = [&](uint32_t) {
      ++pauses;
      return true;
    };
    Handle h = kNoHandle;
    bool started = false;
    ConnectPolicy policy;
    policy.attempts = 5;
    EXPECT_EQ(row.result, ReachEngine(steps, row.startAllowed, policy, &h, &started));
    EXPECT_EQ(row.starts, starts);
    // ReachEngine must report started exactly when a start succeeded.
    EXPECT_EQ(row.starts > 0, started);
    EXPECT_EQ(row.pauses, pauses);
    if (row.result == ReachResult::Connected) {
      EXPECT_EQ(7, h);
    }
  }
}

// Only FileNotFound and PipeBusy count as nobody serving; these are the two answers that let
// ReachEngine start host mode.
TEST(ReachEngine, NobodyServes) {
  EXPECT_TRUE(NobodyServes(ApiRet::FileNotFound));
  EXPECT_TRUE(NobodyServes(ApiRet::PipeBusy));
  EXPECT_FALSE(NobodyServes(ApiRet::Ok));
  EXPECT_FALSE(NobodyServes(ApiRet::AccessDenied));
  EXPECT_FALSE(NobodyServes(ApiRet::PathNotFound));
}

}  // namespace
}  // namespace telmox
