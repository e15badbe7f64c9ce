// SPDX-License-Identifier: MIT
// A serial caller at a UTF-8 terminal (a pty pair standing in for the cable, as picocom
// or minicom would sit on it) with the UTF-8 terminal description: the program's box
// lines and accented letters, the service menu's frame and the status screen arrive as
// UTF-8, a character code page 437 lacks as "?", never a broken byte; what the caller
// types in UTF-8 reaches the program as UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX=", "LANG=C.UTF-8"};

// Box lines, an accented letter and a euro sign (which CP437 lacks), then each line read
// printed back between brackets.
const char kScript[] =
    "printf '\\342\\224\\214\\342\\224\\200\\342\\224\\220 caf\\303\\251 \\342\\202\\254 end\\n'\n"
    "while read x; do printf 'got[%s]\\n' \"$x\"; [ \"$x\" = end ] && exit 0; done\n";

// Whether bytes are well-formed UTF-8 (no stray continuation byte, no sequence cut short,
// no byte UTF-8 never uses).
bool WellFormedUtf8(const std::string& bytes) {
  size_t left = 0;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (left > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --left;
    } else if (b >= 0xF0 && b <= 0xF4) {
      left = 3;
    } else if (b >= 0xE0 && b <= 0xEF) {
      left = 2;
    } else if (b >= 0xC2 && b <= 0xDF) {
      left = 1;
    } else if (b >= 0x80) {
      return false;
    }
  }
  return left == 0;
}

TEST(Utf8CallerEndToEnd, SerialCallerWithTheUtf8Description) {
  ScratchDir dir;
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Pty,
                            {"-t", std::string(TELMOX_SOURCE_DIR) + "/sample/UTF8.PRM"},
                            {"sh", dir.Write("utf8.sh", kScript)}, kEnv));
  // The caller's terminal reads the link as UTF-8.
  RemoteTerminal caller;
  size_t fed = 0;
  auto shows = [&](const std::string& text) {
    return session.WaitFor(
        [&](const RemoteTerminal&) {
          caller.FeedUtf8(std::string_view(session.received()).substr(fed));
          fed = session.received().size();
          return caller.Shows(text);
        },
        10000);
  };
  EXPECT_TRUE(shows("\u250c\u2500\u2510 caf\u00e9 ? end")) << caller.Text();

  // Typed UTF-8: the program reads it as UTF-8.
  session.Type("caf\xc3\xa9 \xe2\x94\x80\r");
  EXPECT_TRUE(shows("got[caf\u00e9 \u2500]")) << caller.Text();

  // The service menu's frame.
  session.Type("\x1by");
  EXPECT_TRUE(shows("Telmox service functions")) << caller.Text();
  EXPECT_TRUE(caller.Shows("\u2554\u2550")) << caller.Text();
  session.Type("\x1b\x1b");
  EXPECT_TRUE(shows("got[caf\u00e9 \u2500]")) << caller.Text();

  // The status screen names the program and the character set.
  session.Type("\x1b?");
  EXPECT_TRUE(shows("Press any key to continue...")) << caller.Text();
  EXPECT_EQ(caller.FindRow("Running program:     sh "), 4) << caller.Text();
  EXPECT_EQ(caller.Row(10), "                     as UTF-8.") << caller.Text();
  session.Type("z");
  EXPECT_TRUE(shows("got[caf\u00e9 \u2500]")) << caller.Text();

  session.Type("end\r");
  EXPECT_EQ(session.WaitExit(10000), 0);
  EXPECT_TRUE(WellFormedUtf8(session.received())) << "a broken byte reached the caller";
  EXPECT_NE(session.received().find("\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90"), std::string::npos);
  EXPECT_EQ(session.received().find("\xc9\xcd"), std::string::npos) << "CP437 bytes were sent";
}

}  // namespace
}  // namespace telmox
