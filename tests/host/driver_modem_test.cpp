// SPDX-License-Identifier: MIT
// Host mode on a line named on the command line ("-h -l COM1"): the line is served as a
// modem line with the modem strings, whatever the configuration file names.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "host_support.h"
#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"

using namespace telmox::testing;

namespace {

TEST(HostModeOnCommandLineLine, InitialisesTheModemAndEndsOnSignal) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("pipes").c_str(), 0700), 0);
  dir.Write("TELMOX.CFG",
            "\\PIPE\\UNUSED;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;EVENTS.LOG;_;1\n");
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);

  HostProcess host;
  ASSERT_TRUE(host.Start(BuiltProgram("telmox"), {"-h", "-l", "COM1", "-c", "TELMOX.CFG"},
                         dir.File(""),
                         {"TELMOX_COM1=" + std::string(name), "TELMOX_PIPE_DIR=" + dir.File("pipes"),
                          "TELMOX_HOST_WAITS=1", "TERM="}));
  // The answer string of the built-in modem strings, as the modem receives it.
  std::string modem;
  ASSERT_TRUE(WaitUntil([&] {
    pollfd p{master, POLLIN, 0};
    char buf[256];
    if (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) modem.append(buf, static_cast<size_t>(n));
    }
    return modem.find("ATS0=1\r") != std::string::npos;
  }, 20000)) << modem << host.Output();
  EXPECT_EQ(modem, "ATS0=1\r");

  const int status = host.Stop(SIGTERM, 20000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string log = ReadWholeFile(dir.File("EVENTS.LOG"));
  EXPECT_NE(log.find(" Telmox 2.8 host mode started at device: COM1"), std::string::npos) << log;
  EXPECT_NE(log.find(" Telmox terminated"), std::string::npos) << log;
  close(master);
}

}  // namespace
