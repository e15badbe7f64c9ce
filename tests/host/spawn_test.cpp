// SPDX-License-Identifier: MIT
#include "host/spawn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host_support.h"

using namespace telmox;
using telmox::testing::RecordingConsole;
using telmox::testing::TempDir;

namespace {

// DcdCheck 'Y' adds no -d, and the three texts appear after -f, -cf and -i in every expected
// command.
HostConfig BaseConfig() {
  HostConfig c;
  c.DcdCheck = 'Y';
  c.DelayText = "100";
  c.RecheckText = "5000";
  c.InactivityText = "300";
  return c;
}

// TaskSwitch 'Y' adds no -s, so only the row that sets 'N' expects it.
UserRecord BaseUser() {
  UserRecord u;
  u.UserName = "Jane";
  u.Password = "pw";
  u.TaskSwitch = 'Y';
  return u;
}

// Every block begins "Telmox!", follows with "-l %" and the line number passed in (7), and ends
// with "!!". Options come in the order the rows show: -d, -prty, -s, -t, -g, -prn with -redir,
// then -f, -cf, -i and -e. The program line comes after -e.
TEST(SessionCommand, OptionTable) {
  struct Row {
    const char* name;
    std::function<void(HostConfig&, UserRecord&)> change;
    std::string expected;
  } rows[] = {
      {"plain", [](HostConfig&, UserRecord&) {},
       "Telmox!-l %7 -f 100 -cf 5000 -i 300 -e !!"},
      {"no carrier check leaves a trailing blank", [](HostConfig& c, UserRecord&) { c.DcdCheck = 'N'; },
       "Telmox!-l %7 -d  -f 100 -cf 5000 -i 300 -e !!"},
      {"priority, no task switch, parameter file",
       [](HostConfig& c, UserRecord& u) {
         c.PriorityText = "3";
         u.TaskSwitch = 'N';
         u.ParameterFile = "vt100.prm";
       },
       "Telmox!-l %7 -prty 3 -s -t vt100.prm -f 100 -cf 5000 -i 300 -e !!"},
      {"start title in quotes", [](HostConfig&, UserRecord& u) { u.StartTitle = "My Shell"; },
       "Telmox!-l %7 -g \"My Shell\" -f 100 -cf 5000 -i 300 -e !!"},
      {"a blank start title gives no -g", [](HostConfig&, UserRecord& u) { u.StartTitle = "   "; },
       "Telmox!-l %7 -f 100 -cf 5000 -i 300 -e !!"},
      {"printer mode 1 passes no printer",
       [](HostConfig& c, UserRecord&) {
         c.Printer = "LPT1";
         c.PrinterMode = 1;
       },
       "Telmox!-l %7 -f 100 -cf 5000 -i 300 -e !!"},
      {"printer mode 3",
       [](HostConfig& c, UserRecord&) {
         c.Printer = "/tmp/prn";
         c.PrinterMode = 3;
       },
       "Telmox!-l %7 -prn /tmp/prn -redir 3 -f 100 -cf 5000 -i 300 -e !!"},
      {"program line comes last", [](HostConfig&, UserRecord& u) { u.ProgramLine = "prog %n %p"; },
       "Telmox!-l %7 -f 100 -cf 5000 -i 300 -e prog %n %p!!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HostConfig c = BaseConfig();
    UserRecord u = BaseUser();
    r.change(c, u);
    // Each row starts from fresh base records, so no change carries over to the next row.
    EXPECT_EQ(BuildSessionCommand(7, c, u), r.expected);
  }
}

// %n, %p, %c and %t insert the name, password, callback number and parameter file, and %% gives
// one %. Substitution runs once over the text, so inserted text is never expanded again. A
// password of "a%pb" put into "x%py" gives "xa%pby".
TEST(SessionCommand, PlaceholderTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string password;
    std::string expected;
  } rows[] = {
      {"name and password", "-e prog %n %p", "pw", "-e prog Jane pw"},
      {"callback number and parameter file", "%c %t", "pw", "555 vt.prm"},
      {"two percent signs stay literal", "%%n %%p 100%%", "pw", "%n %p 100%"},
      {"a password containing %p is inserted once", "x%py", "a%pb", "xa%pby"},
      {"inserted text is not expanded by later rows", "%n|%p", "%c%t%%", "Jane|%c%t%%"},
      {"upper case is not a placeholder", "%N %P", "pw", "%N %P"},
      {"a lone percent at the end", "abc%", "pw", "abc%"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UserRecord u = BaseUser();
    u.Password = r.password;
    u.CallbackNumber = "555";
    u.ParameterFile = "vt.prm";
    EXPECT_EQ(ExpandPlaceholders(r.text, u), r.expected);
  }
}

// The password reaches the instance through its environment: its arguments (visible to
// every local user) hold a marker, which the instance's side replaces; the log copy
// shows a mask.
TEST(SpawnSession, PasswordTravelsInTheEnvironmentAndIsMaskedInTheLog) {
  RecordingConsole con;
  EventLog log("", con, [] { return std::tm{}; });
  log.debugMode = true;
  UserRecord u = BaseUser();
  u.Password = "s3cret";
  u.ProgramLine = "login %n %p";
  std::string program, block;
  InstanceHandOver got;
  // The spawner records what it was handed and returns false, so the failure line is logged.
  SpawnSession(5, BaseConfig(), u, log,
               [&](const std::string& p, const std::string& b, const InstanceHandOver& h) {
                 program = p;
                 block = b;
                 got = h;
                 return false;
               });
  EXPECT_EQ(program, "Telmox.EXE");
  EXPECT_EQ(got.line, 5);
  EXPECT_EQ(block.find("s3cret"), std::string::npos) << block;
  ASSERT_EQ(got.env.size(), 2u);
  // The marker is read back from the first environment entry, so the test relies on no particular
  // marker text, only on it taking %p's place in the block.
  const std::string mark = got.env[0].substr(got.env[0].find('=') + 1);
  EXPECT_EQ(got.env[0], "TELMOX_SECRET_MARK=" + mark);
  EXPECT_EQ(got.env[1], "TELMOX_SECRET=s3cret");
  EXPECT_EQ(block, "Telmox!-l %5 -f 100 -cf 5000 -i 300 -e login Jane " + mark + "!!");

  // The instance's side: the arguments get the password back, the environment loses both.
  setenv("TELMOX_SECRET_MARK", mark.c_str(), 1);
  setenv("TELMOX_SECRET", "s3cret", 1);
  // A marker inside a longer argument is replaced too ("x"+mark+"y" gives "xs3crety"), and both
  // variables are removed afterwards.
  EXPECT_EQ(InsertSecretFromEnvironment({"-e", "login", "Jane", mark, "x" + mark + "y"}),
            (std::vector<std::string>{"-e", "login", "Jane", "s3cret", "xs3crety"}));
  EXPECT_EQ(getenv("TELMOX_SECRET_MARK"), nullptr);
  EXPECT_EQ(getenv("TELMOX_SECRET"), nullptr);

  // The log copy shows eight asterisks where the marker stands.
  const std::string& shown = con.shown[HostWindow::Log];
  EXPECT_NE(shown.find("*Spawning Telmox: Telmox!-l %5 -f 100 -cf 5000 -i 300 -e login Jane "
                       "********!!"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_NE(shown.find("!Failed to spawn Telmox"), std::string::npos);

  // Without "%p" nothing secret is handed over.
  u.ProgramLine = "login %n";
  // This spawner succeeds, and without %p the hand-over carries no environment entries.
  SpawnSession(5, BaseConfig(), u, log,
               [&](const std::string&, const std::string& b, const InstanceHandOver& h) {
                 block = b;
                 got = h;
                 return true;
               });
  EXPECT_TRUE(got.env.empty());
  EXPECT_EQ(block, "Telmox!-l %5 -f 100 -cf 5000 -i 300 -e login Jane!!");
}

// Writes an executable shell script and returns its path.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.Write(name, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// The program is named OKPROG.EXE while the script is okprog, and the runner is expected to find
// it. The script sees only "1 115200": the name before the first "!" and the closing "!!" are not
// passed. A nonzero exit and a missing program both give false.
TEST(ProgramRunner, ArgumentBlockAndResult) {
  TempDir dir;
  const std::string out = dir.File("args");
  Script(dir, "okprog", "printf '%s\\n' \"$*\" > '" + out + "'; exit 0");
  Script(dir, "badprog", "exit 3");
  EXPECT_TRUE(RunProgramSync(dir.File("OKPROG.EXE"), "OkProg! 1 115200!!"));
  EXPECT_EQ(TempDir::Read(out), "1 115200\n");
  EXPECT_FALSE(RunProgramSync(dir.File("BADPROG.EXE"), "BadProg!!!"));
  EXPECT_FALSE(RunProgramSync(dir.File("MISSING.EXE"), "Missing!!!"));
}

TEST(NetworkServer, StartsDetachedWithItsArguments) {
  TempDir dir;
  const std::string out = dir.File("args");
  // The script writes to a .tmp file and renames it, so the poll below never reads a half-written
  // file.
  Script(dir, "netsrv", "printf '%s\\n' \"$*\" > '" + out + ".tmp'; mv '" + out + ".tmp' '" + out + "'");
  // StartNetworkServer returns without waiting for the program. The loop waits up to 500 × 10 ms =
  // 5 s for its output.
  ASSERT_TRUE(StartNetworkServer(dir.File("NETSRV.EXE"), "\\Pipe\\Telmox\\P3 NET1 0 H"));
  // The program runs on its own; wait (bounded) for the file it writes.
  for (int i = 0; i < 500 && TempDir::Read(out).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TempDir::Read(out), "\\Pipe\\Telmox\\P3 NET1 0 H\n");
  EXPECT_FALSE(StartNetworkServer(dir.File("NOSUCH.EXE"), ""));
}

}  // namespace
