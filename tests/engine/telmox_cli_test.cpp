// SPDX-License-Identifier: MIT
// The telmox program end to end: exit codes, messages, and a session on a real link.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/screenpacket.h"
#include "tests/fakes/run_program.h"

using telmox::testing::BuiltProgram;
using telmox::testing::RunProgram;

namespace {

// Given to every run: the pause set to 0 ms and TELMOX set empty.
const std::vector<std::string> kQuick = {"TELMOX_PAUSE_MS=0", "TELMOX="};

// Collects what the program left on its link: non-blocking reads stop at the first read that
// returns 0 or fails, an empty buffer included, so only bytes already written are seen.
std::string Drain(int fd) {
  std::string out;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool EndsWithEndPacket(const std::string& s) {
  // The end packet is kEndOfSession's 7 bytes; a string shorter than 7 never matches.
  const std::string end(reinterpret_cast<const char*>(telmox::kEndOfSession), 7);
  return s.size() >= 7 && s.compare(s.size() - 7, 7, end) == 0;
}

}  // namespace

// An invalid command line names the option in one line and exits 2; --help and --version
// answer on standard output and exit 0.
TEST(TelmoxProgram, HelpVersionAndInvalidOptions) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;  // the whole output, or "*" + a part of it
  } rows[] = {
      {{"-s", "-p"}, 2, "telmox: invalid option or value: -p (try 'telmox --help')\n"},
      {{"--nonsense"}, 2, "telmox: invalid option or value: --nonsense (try 'telmox --help')\n"},
      {{"-prty", "40"}, 2, "telmox: invalid option or value: -prty (try 'telmox --help')\n"},
      {{"-redir", "4"}, 2, "telmox: invalid option or value: -redir (try 'telmox --help')\n"},
      {{"-f", "x"}, 2, "telmox: invalid option or value: -f (try 'telmox --help')\n"},
      {{"--version"}, 0, "telmox (Telmox) 2.8\n"},
      {{"--help"}, 0, "*Command line options"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args[0]);
    // Each run gets the program's path, its arguments and the environment; exitCode and out come
    // back.
    const auto run = RunProgram(BuiltProgram("telmox"), r.args, kQuick);
    EXPECT_EQ(run.exitCode, r.code);
    // A leading * marks a part to look for; otherwise the whole output must match.
    if (r.out[0] == '*')
      EXPECT_NE(run.out.find(r.out.substr(1)), std::string::npos) << run.out;
    else
      EXPECT_EQ(run.out, r.out);
  }
}

// The other programs answer --help and --version the same way, without starting anything.
TEST(TelmoxProgram, CompanionProgramsHelpAndVersion) {
  const struct {
    const char* program;
    const char* arg;
    const char* part;
  } rows[] = {
      {"netrelay", "--version", "netrelay (Telmox) 2.8\n"},
      {"netrelay", "--help", "--print-dir DIR"},
      {"xferview", "--version", "xferview (Telmox) 2.8\n"},
      {"xferview", "--help", "Usage: xferview STATUS-FD"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.program) + " " + r.arg);
    const auto run = RunProgram(BuiltProgram(r.program), {r.arg}, kQuick);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(r.part), std::string::npos) << run.out;
  }
  // A status descriptor that is no number is refused with exit 2 in the same one-line form.
  const auto bad = RunProgram(BuiltProgram("xferview"), {"x"}, kQuick);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.out, "xferview: not a descriptor number (try 'xferview --help')\n");
}

// A link that cannot be opened is named with what it is on Linux and why.
TEST(TelmoxProgram, LinkThatCannotOpenSaysWhyAndEndsWithExit1) {
  // %N names an open descriptor: %x fails as no number, %77 as not open. COM9 is looked up through
  // TELMOX_COM9, and the message shows both names with the system's reason.
  const struct {
    std::string link;
    std::string why;
  } rows[] = {
      {"%x", "%x: not a device, pipe or handle number"},
      {"%77", "%77: no such open descriptor"},
      {"COM9", "COM9 = /nonexistent/ttyUSB9: No such file or directory"},
  };
  std::vector<std::string> env = kQuick;
  env.push_back("TELMOX_COM9=/nonexistent/ttyUSB9");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.link);
    const auto run = RunProgram(BuiltProgram("telmox"), {"-l", r.link}, env);
    EXPECT_EQ(run.exitCode, 1);
    // Exit code 1, and the output opens with a blank line and the version before the failure.
    EXPECT_EQ(run.out, "\nTelmox 2.8\nCan not initialize communication port!\n" + r.why +
                           "\nTelmox terminated.\n");
  }
}

TEST(TelmoxProgram, CallbackUserNotFoundEndsWithExit1) {
  int fds[2];
  // SOCK_CLOEXEC keeps both ends out of any child by default; fds[1] is the one named to the
  // program as its link, and fds[0] stays with the test as the caller.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // "-n" without "-c": the sentinel names no file, so nobody is found.
  const auto run = RunProgram(BuiltProgram("telmox"),
                              {"-l", std::to_string(fds[1]), "-n", "john smith"}, kQuick, {fds[1]});
  close(fds[1]);
  close(fds[0]);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Callback processing failed!\nTelmox terminated.\n"), std::string::npos)
      << run.out;
}

TEST(TelmoxProgram, SessionOnAPipeLinkEndsWithTheEndPacket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  char tmpl[] = "/tmp/telmox-cli-XXXXXX";
  const std::string pipes = mkdtemp(tmpl);
  std::vector<std::string> env = kQuick;
  env.push_back("TELMOX_PIPE_DIR=" + pipes);
  // The spawned shell exits 3, yet telmox exits 0: the program's code is not passed on.
  const auto run = RunProgram(BuiltProgram("telmox"),
                              {"-l", "%" + std::to_string(fds[1]), "-e", "sh", "-c", "exit 3"},
                              env, {fds[1]});
  close(fds[1]);
  EXPECT_EQ(run.exitCode, 0);
  // The link-loan pipe goes with the engine: no socket is left in the pipe folder.
  EXPECT_EQ(rmdir(pipes.c_str()), 0);
  EXPECT_NE(run.out.find("Telmox terminated."), std::string::npos);
  // The caller's end holds the output and finishes with the end packet.
  EXPECT_TRUE(EndsWithEndPacket(Drain(fds[0])));
  close(fds[0]);
}

TEST(TelmoxProgram, ProgramThatCannotStartEndsWithExit1) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const auto run = RunProgram(BuiltProgram("telmox"),
                              {"-l", std::to_string(fds[1]), "-e", "no-such-program-here"},
                              kQuick, {fds[1]});
  close(fds[1]);
  EXPECT_EQ(run.exitCode, 1);
  // Error code 2 is the errno for a missing file (ENOENT).
  EXPECT_NE(run.out.find("Can not spawn process!\nError code: 2\n"), std::string::npos);
  EXPECT_NE(run.out.find("Telmox terminated."), std::string::npos);
  // The caller reads the failure before the end record, and nothing comes after it.
  const std::string remote = Drain(fds[0]);
  EXPECT_NE(remote.find("Can not spawn process!"), std::string::npos);
  EXPECT_TRUE(EndsWithEndPacket(remote));
  close(fds[0]);
}

TEST(TelmoxProgram, SerialLinkGetsNoEndPacket) {
  int master, slave;
  // A pty slave makes the link a serial line; the master is the caller's side.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const auto run = RunProgram(BuiltProgram("telmox"),
                              {"-l", std::to_string(slave), "-e", "true"}, kQuick, {slave});
  close(slave);
  EXPECT_EQ(run.exitCode, 0);
  // Unlike the socket links above, the output does not end with the end packet.
  EXPECT_FALSE(EndsWithEndPacket(Drain(master)));
  close(master);
}

// Host mode that cannot start ends with its own code, unlike any normal end, and says why.
TEST(TelmoxProgram, HostModeThatCannotStartExits3) {
  char tmpl[] = "/tmp/telmox-cli-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string shared = dir + "/shared", log = dir + "/EVENTS.LOG";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // World-writable with the sticky bit, 01777, a mode host mode must refuse for its pipe folder.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::ofstream(dir + "/TELMOX.CFG")
      << "\\PIPE\\CLITEST;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;" << log
      << ";_;1;5000\r\nguest;_;_;/bin/sh;Y;_;_\r\n";
  // The refusal appears in the output and, led by !, in the event log named in TELMOX.CFG.
  const std::string refused = "pipe folder " + shared + " is not private (mode 1777): refused";
  const struct {
    const char* name;
    std::string config;
    std::string output;
    std::string logEntry;
  } rows[] = {
      {"configuration file missing", dir + "/MISSING.CFG",
       "Can not open configuration file " + dir +
           "/MISSING.CFG: No such file or directory\nTelmox terminated.\n",
       ""},
      {"pipe folder shared with others", dir + "/TELMOX.CFG",
       refused + "\nCan not initialize device \\PIPE\\CLITEST\nTelmox terminated.\n", "!" + refused},
  };
  std::vector<std::string> env = kQuick;
  env.insert(env.end(), {"TELMOX_HOST_WAITS=0", "TERM=", "DEBUG=OFF", "TELMOX_PIPE_DIR=" + shared});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto run = RunProgram(BuiltProgram("telmox"), {"-c", r.config}, env);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.out.find(r.output), std::string::npos) << run.out;
    // The log path comes from the configuration line, so both rows read the same file.
    std::ifstream in(log);
    const std::string logText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find(r.logEntry), std::string::npos) << logText;
  }
  struct stat st;
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  // Only permission bits are compared: the refusal leaves the folder's mode as it was.
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "the shared folder is left as it was";
  std::system(("rm -rf " + dir).c_str());
}

// Host mode's start-up errors say which file or device and why, as Linux tools do: a
// configuration file that cannot be opened or read, a faulty line in it, a device that
// is missing or is no serial line. All end with exit code 3.
TEST(TelmoxProgram, HostModeStartUpErrorsNameThePathAndTheReason) {
  char tmpl[] = "/tmp/telmox-cli-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // mkdtemp makes the folder 0700; 0755 lets the unprivileged run reach the files inside.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // an unprivileged run must reach its files
  const std::string log = dir + "/EVENTS.LOG";
  // Builds a host line from the device, speed and device type; the log path is part of it.
  auto hostLine = [&](const std::string& device, const char* speed, char type) {
    return device + ";8;1;N;N;N;N;" + speed + ";0;0;0;0;0;" + type + ";600;100;Y;14;N;_;_;" +
           log + ";_;1;5000\r\n";
  };
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  const std::string user = "guest;_;_;/bin/sh;Y;_;_\r\n";
  const std::string folder = dir + "/FOLDER.CFG";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string secret = write("SECRET.CFG", hostLine("\\PIPE\\CLITEST", "19200", 'P') + user);
  // Mode 0 denies reading to everyone but root, hence the unprivileged row.
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  const std::string notTty = write("NOTATTY", "");
  // SPEED.CFG puts fast in field 8, which the message quotes in upper case; USER.CFG's second line
  // has a single field, so field 2 is reported missing.
  const struct {
    const char* name;
    std::string config;
    std::string output;
    bool unprivileged = false;  // run as nobody (root reads any file)
  } rows[] = {
      {"missing", dir + "/MISSING.CFG",
       "Can not open configuration file " + dir + "/MISSING.CFG: No such file or directory\n"},
      {"unreadable", secret,
       "Can not open configuration file " + secret + ": Permission denied\n", true},
      {"a folder", folder, "Can not read configuration file " + folder + ": Is a directory\n"},
      {"malformed host line", write("SPEED.CFG", hostLine("\\PIPE\\CLITEST", "fast", 'P') + user),
       dir + "/SPEED.CFG line 1, field 8 (speed): \"FAST\" is not a speed in bit/s\n"
             "Configuration refused: " + dir + "/SPEED.CFG\n"},
      {"malformed user line",
       write("USER.CFG", hostLine("\\PIPE\\CLITEST", "19200", 'P') + "bob\r\n"),
       dir + "/USER.CFG line 2, field 2 (password): missing (a user line has 7 fields; write _ "
             "for none)\nConfiguration refused: " + dir + "/USER.CFG\n"},
      {"device missing", write("NODEV.CFG", hostLine("/nonexistent/ttyUSB9", "19200", 'C') + user),
       "Can not initialize device /nonexistent/ttyUSB9: No such file or directory\n"},
      {"COM name of a missing device", write("COM9.CFG", hostLine("COM9", "19200", 'C') + user),
       "Can not initialize device COM9 = /nonexistent/ttyS8: No such file or directory\n"},
      {"not a serial line", write("NOTTY.CFG", hostLine(notTty, "19200", 'C') + user),
       "Can not initialize device " + notTty + ": not a serial line\n"},
  };
  std::vector<std::string> env = kQuick;
  env.insert(env.end(), {"TELMOX_HOST_WAITS=0", "TERM=", "DEBUG=OFF",
                         "TELMOX_COM9=/nonexistent/ttyS8"});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = {"-c", r.config};
    std::string program = BuiltProgram("telmox");
    // Only under root is the run dropped to nobody with no extra groups through setpriv, which
    // then starts telmox; other users already lack read permission.
    if (r.unprivileged && geteuid() == 0) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      program = "/usr/bin/setpriv";
      // Without setpriv the row is marked failed and skipped.
      if (access(program.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "setpriv is needed to read a file as nobody";
        continue;
      }
    }
    const auto run = RunProgram(program, args, env);
    EXPECT_EQ(run.exitCode, 3);
    // Every message is followed by the termination line, and every row exits 3.
    EXPECT_NE(run.out.find(r.output + "Telmox terminated.\n"), std::string::npos) << run.out;
  }
  std::system(("rm -rf " + dir).c_str());
}
