// SPDX-License-Identifier: MIT
#include "platform/processname.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace telmox {
namespace {

using namespace std::string_literals;

// Each row feeds CommandLineText a raw command line, with NULs between the arguments, plus a
// length cap. The expected text shows that each run of NULs becomes one blank and trailing NULs
// are dropped. The first argument loses its folder unless nothing follows the last slash. Each
// control byte, and each multi-byte UTF-8 character, becomes one "?". In the cut row, "make -j2
// all" capped at 6 gives "make -".
TEST(CommandLineText, Forms) {
  const struct {
    const char* name;
    std::string raw;
    size_t max;
    std::string text;
  } cases[] = {
      {"a shell", "bash\0"s, 56, "bash"},
      {"a login shell", "-bash\0"s, 56, "-bash"},
      {"the folder left out", "/usr/bin/vim\0notes.txt\0"s, 56, "vim notes.txt"},
      {"only the program's folder", "/usr/bin/cp\0/tmp/a\0/tmp/b\0"s, 56, "cp /tmp/a /tmp/b"},
      {"several NULs at the end", "top\0\0\0"s, 56, "top"},
      {"a rewritten command line without NULs", "sshd: user [priv]"s, 56, "sshd: user [priv]"},
      {"cut at the length", "make\0-j2\0all\0"s, 6, "make -"},
      {"control characters", "echo\0a\tb\x1b[2J\0"s, 56, "echo a?b?[2J"},
      {"one ? per UTF-8 character", "cat\0caf\xc3\xa9 \xe2\x82\xac\0"s, 56, "cat caf? ?"},
      {"empty", ""s, 56, ""},
      {"only NULs", "\0\0"s, 56, ""},
      {"a name ending in a slash", "/usr/bin/\0"s, 56, "/usr/bin/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommandLineText(c.raw, c.max), c.text);
  }
}

// The test binary's command line, with its folder dropped, must begin with "platform_tests". Pids
// 0 and -1 give an empty text rather than an error.
TEST(ProcessCommandText, ThisProcessAndNone) {
  const std::string self = ProcessCommandText(getpid(), 200);
  EXPECT_EQ(self.rfind("platform_tests", 0), 0u) << self;
  EXPECT_EQ(ProcessCommandText(0, 56), "");
  EXPECT_EQ(ProcessCommandText(-1, 56), "");
}

}  // namespace
}  // namespace telmox
