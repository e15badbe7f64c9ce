// SPDX-License-Identifier: MIT
// A user line with a start title and no task switching, through the real host mode: the
// session instance (started with -s -g "title") tries to switch to a console of that
// title once a second; when none appears it ends after about 31 seconds with "Failed!
// Terminating...", and host mode logs the caller off. Real time, once. Needs no console:
// a title that is never there fails the same way on any machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"
#include "tests/host/host_support.h"

using namespace telmox::testing;

namespace {

constexpr int kStepMs = 20000;

TEST(StartTitleThroughHostMode, ATitleNeverFoundLogsTheCallerOffAfterThirtyOneTries) {
  TempDir dir;
  const std::string pipes = dir.File("pipes");
  ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
  dir.Write(
      "TELMOX.CFG",
      "\\PIPE\\TITLETEST;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;EVENTS.LOG;_;1;5000\r\n"
      "watcher;_;_;/bin/sh;N;_;no console has this title\r\n");
  HostProcess host;
  ASSERT_TRUE(host.Start(BuiltProgram("telmox"), {"-c", "TELMOX.CFG"}, dir.File(""),
                         {"TELMOX_PIPE_DIR=" + pipes, "TELMOX_HOST_WAITS=1", "TERM=", "DEBUG=OFF",
                          "TELMOX_PAUSE_MS=0"}));
  PipeCaller caller;
  ASSERT_TRUE(caller.Connect(pipes + "/TITLETEST")) << host.Output();
  ASSERT_TRUE(caller.WaitFor("Enter user name: ", kStepMs)) << caller.received;
  caller.Send("watcher\r");
  ASSERT_TRUE(caller.WaitFor("Enter password:  ", kStepMs)) << caller.received;
  caller.Send("\r");
  ASSERT_TRUE(
      caller.WaitForScreen("Trying to switch to session no console has this title", kStepMs))
      << caller.ScreenText() << host.Output();
  ASSERT_TRUE(caller.WaitForScreen("Failed!  Terminating...", 60000)) << caller.ScreenText();
  // One dot for each of the 31 one-second tries.
  EXPECT_NE(caller.ScreenText().find(std::string(31, '.') + "\n"), std::string::npos)
      << caller.ScreenText();
  // Logged off: the connection ends and host mode says so.
  EXPECT_TRUE(caller.WaitClosed(kStepMs));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadWholeFile(dir.File("EVENTS.LOG")).find(" Returning to host mode") !=
               std::string::npos;
      },
      kStepMs))
      << ReadWholeFile(dir.File("EVENTS.LOG"));
  const int status = host.Stop(SIGTERM, kStepMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
