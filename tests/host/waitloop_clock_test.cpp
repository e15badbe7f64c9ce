// SPDX-License-Identifier: MIT
// The host clock: long waits scaled by the setting, polls kept, waits that end with the
// first ready descriptor, and end requests acted on at once, even in a wait without a
// time limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "host/hostclock.h"
#include "host_support.h"
#include "tests/host/driver_caller.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

uint64_t Sum(const std::vector<uint32_t>& v) { return std::accumulate(v.begin(), v.end(), uint64_t{0}); }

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
    // A pause and a wait for a descriptor that stays quiet take the same time.
    ManualClock base;
    ManualWaiter waiter(base);
    HostClock clock(base, waiter, r.percent);
    clock.Sleep(r.ms);
    EXPECT_EQ(Sum(base.Sleeps()), r.expected);
    int quiet[2];
    ASSERT_EQ(pipe(quiet), 0);
    EXPECT_EQ(clock.WaitReadable({quiet[0]}, r.ms), -1);
    EXPECT_EQ(Sum(base.Sleeps()), 2u * r.expected);
    close(quiet[0]);
    close(quiet[1]);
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

// A wait ends with the first ready descriptor, named by its place in the list (absent
// ones, -1, keep theirs); with none ready it lasts its time limit.
TEST(HostClock, WaitEndsWithTheReadyDescriptor) {
  int quiet[2], ready[2];
  ASSERT_EQ(pipe(quiet), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  const struct {
    const char* name;
    std::vector<int> fds;
    int expected;
    std::vector<uint32_t> sleeps;
  } rows[] = {
      {"ready after an absent one", {-1, ready[0]}, 1, {}},
      {"ready after a quiet one", {quiet[0], ready[0]}, 1, {}},
      {"only quiet ones", {quiet[0], -1}, -1, {250}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ManualClock base;
    ManualWaiter waiter(base);
    HostClock clock(base, waiter, 100);
    EXPECT_EQ(clock.WaitReadable({r.fds[0], r.fds[1]}, 250), r.expected);
    EXPECT_EQ(base.Sleeps(), r.sleeps);
  }
  for (int fd : {quiet[0], quiet[1], ready[0], ready[1]}) close(fd);
}

TEST(HostClock, EndRequestWakesAWaitWithoutATimeLimitAndStandsForLaterWaits) {
  PollWaiter real(SystemClock());
  RecordingWaiter waiter(real);
  EndRequest end;
  int ends = 0;
  HostClock clock(SystemClock(), waiter, 100, &end, [&] { ++ends; });
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);
  int woke = 0;
  std::atomic<bool> returned{false};
  std::thread sleeper([&] {
    woke = clock.WaitReadable({quiet[0]}, HostClock::kForever);
    returned = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return waiter.Waiting(); }, 10000));
  end.Request();
  const bool wokeByRequest = WaitUntil([&] { return returned.load(); }, 10000);
  if (!wokeByRequest) {
    EXPECT_EQ(write(quiet[1], "x", 1), 1);  // lets the thread go
  }
  sleeper.join();
  ASSERT_TRUE(wokeByRequest);
  EXPECT_EQ(woke, -1);
  EXPECT_EQ(ends, 1);
  // The request stands: the next wait acts on it again without sleeping at all.
  clock.Sleep(600000);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(waiter.Limits(), std::vector<uint32_t>{HostClock::kForever});
  close(quiet[0]);
  close(quiet[1]);
}

}  // namespace
