// SPDX-License-Identifier: MIT
// The pipe name from TELMOX.CFG and the connection retries.
#include "netrelay/engineconnect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace telmox {
namespace {

// Each row writes a two-line TELMOX.CFG and expects ReadPipeName to return only the first field of
// the first line: leading ';' separators are skipped, a trailing carriage return is dropped, and
// nothing from the second line leaks in.
TEST(EngineConnect, PipeNameFromHostLine) {
  struct Row {
    const char* name;
    std::string firstLine;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"pipe and speed", "\\PIPE\\SAMPLE;19200", "\\PIPE\\SAMPLE"},
      {"leading separators, carriage return", ";;\\pipe\\relay;8;1;N\r", "\\pipe\\relay"},
      {"empty field", "_;8;1;N", ""},
  };
  char dir[] = "/tmp/netrelay-cfg-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/TELMOX.CFG";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(path) << row.firstLine << "\nUSER;secret\n";
    // Starting from "unset" means a call that returns true without writing the name fails the
    // comparison.
    std::string name = "unset";
    ASSERT_TRUE(ReadPipeName(path, &name));
    EXPECT_EQ(row.expected, name);
  }
  // With the file gone, ReadPipeName must return false.
  unlink(path.c_str());
  std::string name;
  EXPECT_FALSE(ReadPipeName(path, &name));
  rmdir(dir);
}

// The rows show what ConnectPolicy{} does: up to 101 attempts with 100 pauses of 100 ms between
// them. For example, success on attempt 31 comes after 30 pauses, which is 3000 ms.
TEST(EngineConnect, Retries) {
  struct Row {
    const char* name;
    int succeedOn;     // attempt that succeeds, 0 = never
    int interruptOn;   // pause that is cut short, 0 = none
    ConnectResult expected;
    int attempts, pauses;
  };
  const std::vector<Row> rows = {
      {"first attempt", 1, 0, ConnectResult::Connected, 1, 0},
      {"engine ready after 3 s", 31, 0, ConnectResult::Connected, 31, 30},
      {"never: 101 attempts, 100 pauses", 0, 0, ConnectResult::Failed, 101, 100},
      {"signal while waiting", 0, 5, ConnectResult::Interrupted, 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int attempts = 0, pauses = 0;
    uint32_t waited = 0;
    Handle h = kNoHandle;
    const ConnectResult r = ConnectWithRetries(
        [&](Handle* out) {
          // Each call counts one attempt, and only attempt number succeedOn returns Ok, so
          // succeedOn 0 never connects.
          if (++attempts != row.succeedOn) return ApiRet::FileNotFound;
          *out = 42;
          return ApiRet::Ok;
        },
        [&](uint32_t ms) {
          waited += ms;
          // A false return stands for a pause cut short by a signal. In the "signal while waiting"
          // row the fifth pause returns false, and ConnectWithRetries stops with Interrupted
          // without a sixth attempt.
          return ++pauses != row.interruptOn;
        },
        ConnectPolicy{}, &h);
    EXPECT_EQ(row.expected, r);
    EXPECT_EQ(row.attempts, attempts);
    EXPECT_EQ(row.pauses, pauses);
    // Every pause counts its 100 ms, the interrupted one included, because waited grows before the
    // return value is decided.
    EXPECT_EQ(100u * static_cast<unsigned>(row.pauses), waited);
    if (r == ConnectResult::Connected) {
      EXPECT_EQ(42, h);
    }
  }
}

}  // namespace
}  // namespace telmox
