// SPDX-License-Identifier: MIT
// Host mode end to end: the real `telmox` serves a pipe line from a TELMOX.CFG, callers
// connect as pipe clients, log on, work in a shell of a real session instance and leave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <regex>

#include "common/screenpacket.h"
#include "host_support.h"
#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"

using namespace telmox::testing;

namespace {

constexpr std::string_view kWelcome = "Welcome to the test host\r\nLine two of the welcome\r\n";
constexpr std::string_view kBanner = "Telmox 2.8 Remote - remote access to this host";
constexpr int kStepMs = 20000;

std::string EndRecord() {
  return std::string(reinterpret_cast<const char*>(telmox::kEndOfSession), sizeof telmox::kEndOfSession);
}

// A folder with TELMOX.CFG (a pipe line, a welcome file, an event log, two users), and
// host mode running in it.
class HostModeOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeDir_ = dir_.File("pipes");
    ASSERT_EQ(mkdir(pipeDir_.c_str(), 0700), 0);
    dir_.Write("TELMOX.CFG",
               "\\PIPE\\HOSTTEST;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;WELCOME.TXT;"
               "EVENTS.LOG;_;1;5000\r\n"
               "guest;s3cret;_;/bin/sh;Y;_;_\r\n"
               "visitor;_;_;/bin/sh;Y;_;_\r\n");
    // Written with a Linux line end and a CR LF one: the caller gets CR LF for both.
    dir_.Write("WELCOME.TXT", "Welcome to the test host\nLine two of the welcome\r\n");
  }

  std::vector<std::string> Env() const {
    return {"TELMOX_PIPE_DIR=" + pipeDir_, "TELMOX_HOST_WAITS=1", "PS1=prompt> ", "TERM=",
            "DEBUG=OFF"};
  }
  std::string SocketPath() const { return pipeDir_ + "/HOSTTEST"; }
  std::string Log() const { return ReadWholeFile(dir_.File("EVENTS.LOG")); }

  void StartHost() {
    ASSERT_TRUE(host_.Start(BuiltProgram("telmox"), {"-c", "TELMOX.CFG"}, dir_.File(""), Env()));
    struct stat st;
    ASSERT_TRUE(WaitUntil([&] { return stat(SocketPath().c_str(), &st) == 0; }, kStepMs))
        << host_.Output();
  }

  // Waits for the user-name prompt after mark, answers it and the password prompt.
  void AnswerLogOn(PipeCaller& c, const std::string& name, const std::string& password) {
    const size_t mark = c.received.size();
    ASSERT_TRUE(c.WaitFor("Enter user name: ", kStepMs, c.mark)) << c.received;
    c.mark = c.received.size();
    c.Send(name + "\r");
    ASSERT_TRUE(c.WaitFor("Enter password:  ", kStepMs, mark)) << c.received;
    c.Send(password + "\r");
  }

  // Logs on and waits for the shell's prompt.
  void LogOnToShell(PipeCaller& c, const std::string& name, const std::string& password) {
    AnswerLogOn(c, name, password);
    ASSERT_TRUE(c.WaitForScreen("prompt>", kStepMs)) << c.ScreenText() << Log();
  }

  // Runs a command in the shell and leaves; the host ends the connection.
  void RunAndLeave(PipeCaller& c, const std::string& marker) {
    c.Send("echo " + marker + "-$((6*7))\r");
    ASSERT_TRUE(c.WaitForScreen(marker + "-42", kStepMs)) << c.ScreenText();
    const size_t mark = c.received.size();
    c.Send("exit\r");
    EXPECT_TRUE(c.WaitFor(EndRecord(), kStepMs, mark));
    EXPECT_TRUE(c.WaitClosed(kStepMs));
  }

  // The entry texts of the event log; every line must have the entry layout.
  std::vector<std::string> LogEntries() const {
    static const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d => (.*))");
    const std::string log = Log();
    std::vector<std::string> out;
    static const std::regex kDuration("call lasted \\d+:\\d\\d:\\d\\d$");
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "every entry ends with its line end";
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find("\r\n", at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      std::smatch m;
      if (std::regex_match(line, m, kLine)) {
        // Who connected and the warning about users run as root are checked on their
        // own: the entries below are what happened.
        if (m[1].str().rfind(" Connection from: ", 0) != 0 &&
            m[1].str().rfind("!Users of TELMOX.CFG without a Linux account", 0) != 0)
          out.push_back(std::regex_replace(m[1].str(), kDuration, "call lasted H:MM:SS"));
      } else {
        ADD_FAILURE() << "malformed log line: " << line;
      }
      at = end + 2;
    }
    return out;
  }

  TempDir dir_;
  std::string pipeDir_;
  HostProcess host_;
};

TEST_F(HostModeOnPipe, CallersLogOnWorkInAShellAndLeaveUntilHostModeIsStopped) {
  StartHost();
  PipeCaller first;
  ASSERT_TRUE(first.Connect(SocketPath()));
  ASSERT_TRUE(first.WaitFor("Enter user name: ", kStepMs)) << first.received;
  // The greeting, byte for byte: clear screen, welcome file, banner, IEMSI request, prompt.
  const std::string greeting = "\x1b[0m\x1b[2J\x1b[H" + std::string(kWelcome) + "\r\n\r\n" +
                               std::string(kBanner) + "\r\n\r\n**EMSI_IRQ8E08\rEnter user name: ";
  EXPECT_EQ(first.received.substr(0, greeting.size()), greeting);

  // Three refusals: a wrong password, an unknown name, a password in the wrong case.
  const struct {
    const char* name;
    const char* password;
  } refused[] = {{"guest", "wrongpass"}, {"nobody", "anything"}, {"GUEST", "S3CRET"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const size_t mark = first.received.size();
    AnswerLogOn(first, r.name, r.password);
    ASSERT_TRUE(first.WaitFor("You are not authorized!", kStepMs, mark)) << first.received;
  }
  LogOnToShell(first, "guest", "s3cret");
  // Passwords are echoed as stars and never come back in clear.
  for (const char* secret : {"wrongpass", "anything", "S3CRET", "s3cret"})
    EXPECT_EQ(first.received.find(secret), std::string::npos) << secret;
  EXPECT_NE(first.received.find("Loading..."), std::string::npos);
  RunAndLeave(first, "first");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == 1; }, kStepMs))
      << Log();

  // The same host mode serves the next caller: a user without a password.
  PipeCaller second;
  ASSERT_TRUE(second.Connect(SocketPath()));
  LogOnToShell(second, "visitor", "hunter2");
  RunAndLeave(second, "second");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == 2; }, kStepMs))
      << Log();

  // Stopping host mode from outside: it ends with its pipe closed and no child left.
  ASSERT_TRUE(WaitUntil([&] { return host_.Children().empty(); }, kStepMs));
  const int status = host_.Stop(SIGTERM, kStepMs);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  struct stat st;
  EXPECT_NE(stat(SocketPath().c_str(), &st), 0) << "the pipe is gone with host mode";

  const std::vector<std::string> expected = {
      " Telmox 2.8 host mode started at device: \\PIPE\\HOSTTEST",
      "#Incorrect login attempt: guest",
      "#Incorrect login attempt: UNKNOWN",
      "#Incorrect login attempt: GUEST",
      " User successfully logged in: guest",
      " User logged off: guest, call lasted H:MM:SS",
      " Returning to host mode",
      " User successfully logged in: visitor",
      // What a user without a password typed is not written down.
      " ID not password protected.  Accepted: a password was given",
      " User logged off: visitor, call lasted H:MM:SS",
      " Returning to host mode",
      " Telmox terminated",
  };
  EXPECT_EQ(LogEntries(), expected);
  EXPECT_EQ(Log().find("hunter2"), std::string::npos);
  // Each call is logged with who is on the other end of the pipe: this test's process.
  EXPECT_EQ(CountOf(Log(), " Connection from: process " + std::to_string(getpid()) + ", user "), 2u);
}

TEST_F(HostModeOnPipe, FourthRefusalClosesTheConnectionAndTheNextCallerIsServed) {
  StartHost();
  PipeCaller c;
  ASSERT_TRUE(c.Connect(SocketPath()));
  for (int i = 0; i < 4; ++i) AnswerLogOn(c, "guest", "nope");
  ASSERT_TRUE(c.WaitClosed(kStepMs));
  EXPECT_NE(c.received.find(EndRecord()), std::string::npos);

  PipeCaller next;
  ASSERT_TRUE(next.Connect(SocketPath()));
  LogOnToShell(next, "guest", "s3cret");
  RunAndLeave(next, "next");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == 1; }, kStepMs));
  EXPECT_EQ(CountOf(Log(), "#Incorrect login attempt: guest"), 4u);
  EXPECT_EQ(CountOf(Log(), "#Incorrect login attempts.  Closing connection"), 1u);
}

TEST_F(HostModeOnPipe, EndSignalDuringASessionEndsTheInstanceAndItsProgram) {
  StartHost();
  PipeCaller c;
  ASSERT_TRUE(c.Connect(SocketPath()));
  LogOnToShell(c, "guest", "s3cret");
  const std::vector<pid_t> instances = host_.Children();
  ASSERT_EQ(instances.size(), 1u);
  std::vector<pid_t> programs;
  ASSERT_TRUE(WaitUntil([&] { return !(programs = HostProcess::ChildrenOf(instances[0])).empty(); },
                        kStepMs));

  const int status = host_.Stop(SIGTERM, kStepMs);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  auto gone = [](pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil([&] { return gone(instances[0]); }, kStepMs));
  for (pid_t p : programs) EXPECT_TRUE(WaitUntil([&] { return gone(p); }, kStepMs)) << p;
  EXPECT_TRUE(c.WaitClosed(kStepMs));
  struct stat st;
  EXPECT_NE(stat(SocketPath().c_str(), &st), 0);
  EXPECT_NE(Log().find(" Telmox terminated"), std::string::npos);
}

TEST_F(HostModeOnPipe, TenCallersInARowLeaveNoHandleProcessOrLogEntryBehind) {
  StartHost();
  // Host mode waiting for its first caller: the handles it needs for good.
  const size_t handles = host_.OpenHandles().size();
  const size_t sockets = host_.SocketCount();
  constexpr size_t kCallers = 10;
  for (size_t i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(i);
    PipeCaller c;
    ASSERT_TRUE(c.Connect(SocketPath()));
    LogOnToShell(c, "guest", "s3cret");
    RunAndLeave(c, "caller" + std::to_string(i));
  }
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == kCallers; },
                        kStepMs));
  // Back at the pipe wait after the last hang-up.
  EXPECT_TRUE(WaitUntil([&] {
    return host_.Children().empty() && host_.OpenHandles().size() == handles &&
           host_.SocketCount() == sockets;
  }, kStepMs)) << ::testing::PrintToString(host_.OpenHandles());

  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u + 3u * kCallers);
  for (size_t i = 0; i < kCallers; ++i) {
    EXPECT_EQ(entries[1 + 3 * i], " User successfully logged in: guest");
    EXPECT_EQ(entries[2 + 3 * i], " User logged off: guest, call lasted H:MM:SS");
    EXPECT_EQ(entries[3 + 3 * i], " Returning to host mode");
  }
}

// Start-up failures: host mode returns with a message that stays on the terminal.
TEST_F(HostModeOnPipe, StartUpFailuresAreReportedAndHostModeReturns) {
  // Somebody else already serves the pipe.
  const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, SocketPath().c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(other, 1), 0);

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    std::string logEntry;
  } rows[] = {
      {"configuration file missing", {"-c", "MISSING.CFG"},
       "Can not open configuration file MISSING.CFG: No such file or directory\n", ""},
      {"line already served", {"-c", "TELMOX.CFG"}, "Can not initialize device \\PIPE\\HOSTTEST\n",
       "!Could not initialize device: \\PIPE\\HOSTTEST"},
      // A user line without its password field is refused, not served as an open account.
      {"configuration refused", {"-c", "BAD.CFG"},
       dir_.File("BAD.CFG") + " line 2, field 2 (password): missing (a user line has 7 fields; "
       "write _ for none)\nConfiguration refused: " + dir_.File("BAD.CFG") + "\n",
       ""},
  };
  dir_.Write("BAD.CFG", "\\PIPE\\HOSTTEST;8;1;N;N;N;N;0;0;0;0;0;0;P;600;100;Y;14;N;_;_;_;_;1\nbob\n");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    HostProcess h;
    ASSERT_TRUE(h.Start(BuiltProgram("telmox"), r.args, dir_.File(""), Env()));
    const int status = h.Wait(kStepMs);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string out = h.Output();
    EXPECT_NE(out.find(r.output + "Telmox terminated."), std::string::npos) << out;
    if (!r.logEntry.empty()) {
      EXPECT_NE(Log().find(r.logEntry), std::string::npos) << Log();
    }
  }
  close(other);
}

// A user line with "*" as its password stands for a Linux account: PAM checks the
// password, the program runs as the account, who and last show the call, lastb the
// refusal. Needs root (an account is made for the test and removed afterwards).
TEST_F(HostModeOnPipe, LinuxAccountLogsOnThroughPamAndRunsAsItself) {
  if (geteuid() != 0) GTEST_SKIP() << "making a test account needs root";
  if (RunProgram("/usr/sbin/useradd", {"--help"}, {}).exitCode != 0)
    GTEST_SKIP() << "useradd is not available";
  const std::string name = "tmx" + std::to_string(getpid() % 100000);
  struct Account {
    std::string name;
    ~Account() {
      (void)RunProgram("/usr/bin/pkill", {"-KILL", "-u", name}, {});
      (void)RunProgram("/usr/sbin/userdel", {"-r", name}, {});
    }
  } account{name};
  // who reads utmp, which the boot normally makes; a machine without it gets one for the
  // test, removed afterwards.
  struct Utmp {
    bool made = false;
    ~Utmp() {
      if (made) unlink("/run/utmp");
    }
  } utmpFile;
  if (access("/run/utmp", F_OK) != 0) {
    const int fd = open("/run/utmp", O_WRONLY | O_CREAT | O_EXCL, 0664);
    utmpFile.made = fd >= 0;
    if (fd >= 0) close(fd);
  }
  ASSERT_EQ(RunProgram("/usr/sbin/useradd", {"-m", "-s", "/bin/sh", name}, {}).exitCode, 0);
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", "echo '" + name + ":Pw-7x9q' | chpasswd"}, {}).exitCode, 0);
  dir_.Write("TELMOX.CFG",
             "\\PIPE\\HOSTTEST;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;EVENTS.LOG;_;1\n"
             "guest;s3cret;_;/bin/sh;Y;_;_\n" +
             name + ";*;_;/bin/sh;Y;_;_\n");
  StartHost();
  {
    PipeCaller c;
    ASSERT_TRUE(c.Connect(SocketPath()));
    AnswerLogOn(c, name, "wrong");
    ASSERT_TRUE(c.WaitFor("You are not authorized!", kStepMs)) << c.received;
    c.mark = c.received.size();
    LogOnToShell(c, name, "Pw-7x9q");
    c.Send("echo ID=$(id -un) HOME=$(pwd) WHO=$(who | grep -c '^" + name + " ')\r");
    ASSERT_TRUE(c.WaitForScreen("ID=" + name + " HOME=/home/" + name + " WHO=1", kStepMs))
        << c.ScreenText();
    const size_t mark = c.received.size();
    c.Send("exit\r");
    EXPECT_TRUE(c.WaitFor(EndRecord(), kStepMs, mark));
  }
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == 1u; }, kStepMs)) << Log();
  // The call is over: who no longer shows it, last does.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "who | grep -c '^" + name + " '"}, {}).out, "0\n");
  EXPECT_NE(RunProgram("/usr/bin/last", {name}, {}).out.find(name), std::string::npos);
  if (access("/var/log/btmp", W_OK) == 0) {
    EXPECT_NE(RunProgram("/usr/bin/lastb", {name}, {}).out.find(name), std::string::npos);
  }
  // The users kept in the file run as root: host mode says so at start.
  EXPECT_NE(Log().find("!Users of TELMOX.CFG without a Linux account run their programs as root: guest"),
            std::string::npos) << Log();
  EXPECT_NE(host_.Output().find("Warning: Users of TELMOX.CFG"), std::string::npos);
  (void)host_.Stop(SIGTERM, kStepMs);
}

}  // namespace
