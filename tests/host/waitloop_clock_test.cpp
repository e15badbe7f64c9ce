// SPDX-License-Identifier: MIT
// The host clock: long waits scaled by the setting, polls kept, end requests acted on
// within one slice of a wait.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "host/hostclock.h"
#include "host_support.h"

using namespace telmox;
using telmox::testing::ManualClock;

namespace {

TEST(HostClock, LongWaitsFollowTheSettingAndPollsKeepTheirPace) {
  const struct {
    const char* name;
    uint32_t ms;
    unsigned percent;
    uint32_t expected;
  } rows[] = {
      {"poll kept at 1%", 100, 1, 100},
      {"just under a second kept", 999, 1, 999},
      {"one second at 1%", 1000, 1, 10},
      {"refusal pause at 1%", 5000, 1, 50},
      {"suspension at 10%", 60000, 10, 6000},
      {"designed time at 100%", 60000, 100, 60000},
      {"nothing at 0%", 15000, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ScaledWait(r.ms, r.percent), r.expected);
    ManualClock base;
    HostClock clock(base, r.percent, nullptr, nullptr);
    clock.Sleep(r.ms);
    EXPECT_EQ(std::accumulate(base.sleeps.begin(), base.sleeps.end(), uint64_t{0}), r.expected);
  }
}

TEST(HostClock, SettingComesFromTheEnvironment) {
  const struct {
    const char* value;
    unsigned expected;
  } rows[] = {{nullptr, 100}, {"", 100}, {"5", 5}, {"0", 0}, {"100", 100},
              {"250", 100}, {"ten", 100}, {"5x", 100}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    if (r.value)
      setenv("TELMOX_HOST_WAITS", r.value, 1);
    else
      unsetenv("TELMOX_HOST_WAITS");
    EXPECT_EQ(HostWaitPercentFromEnvironment(), r.expected);
  }
  unsetenv("TELMOX_HOST_WAITS");
}

TEST(HostClock, EndRequestCutsAWaitShortAndRunsTheEndOnce) {
  ManualClock base;
  bool end = false;
  int ends = 0;
  HostClock clock(base, 100, [&] { return end; }, [&] { ++ends; });
  base.onSleep = [&](uint32_t) {
    if (base.sleeps.size() == 3) end = true;
  };
  clock.Sleep(60000);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(base.nowMs, 3 * HostClock::kSliceMs);
  // Asked again at the next wait.
  clock.Sleep(100);
  EXPECT_EQ(ends, 2);
}

}  // namespace
