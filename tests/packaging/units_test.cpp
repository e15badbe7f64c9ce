// SPDX-License-Identifier: MIT
// The systemd units of packaging/systemd: systemd-analyze accepts them, their pipe folder
// is the private runtime folder systemd makes, and their ExecStart line, run as systemd
// would run it, keeps serving until SIGTERM and ends with an exit status the unit counts
// as success, or is refused at start with a status that stops the restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packaging_support.h"

extern char** environ;

namespace telmox::packaging {
namespace {

std::string UnitText(const std::string& unit) {
  return ReadFile(kSourceDir + "/packaging/systemd/" + unit);
}

std::vector<int> ExitStatuses(const std::string& unitText, const std::string& key) {
  std::vector<int> out;
  for (const std::string& line : UnitValues(unitText, "Service", key))
    for (const std::string& w : Words(line)) out.push_back(std::atoi(w.c_str()));
  return out;
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// --- systemd-analyze ----------------------------------------------------------------

class UnitFile : public ::testing::TestWithParam<const char*> {};

TEST_P(UnitFile, IsAcceptedBySystemdAnalyze) {
  const std::string analyze = OnPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed: the units are not verified";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The unit as installed, but naming the program just built (verify wants it to exist),
  // and the manual pages of this tree for its Documentation= entries.
  std::string text = UnitText(GetParam());
  ASSERT_FALSE(text.empty());
  const std::string installed = "/usr/bin/telmox ";
  ASSERT_NE(text.find(installed), std::string::npos);
  text.replace(text.find(installed), installed.size(), kBuildDir + "/telmox ");
  const std::string unitPath = dir.File(GetParam());
  ASSERT_TRUE(WriteFile(unitPath, text));
  for (const char* section : {"1", "5"}) {
    const std::string sub = dir.File("man/man") + section;
    ASSERT_EQ(system(("mkdir -p '" + sub + "'").c_str()), 0);
    for (const std::string& page : NamesEndingWith(kSourceDir + "/man", std::string(".") + section))
      ASSERT_EQ(symlink((kSourceDir + "/man/" + page).c_str(), (sub + "/" + page).c_str()), 0);
  }
  std::string output;
  const int rc = RunShell("MANPATH='" + dir.File("man") + "' '" + analyze + "' verify --man=yes '" +
                              unitPath + "'",
                          &output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(output, "") << "systemd-analyze reports about " << GetParam();
}

// Host mode refuses a pipe folder that is not private to it: the folder the unit names
// must be the one systemd makes for it, with mode 0700.
TEST_P(UnitFile, PipeFolderIsItsPrivateRuntimeDirectory) {
  const std::string text = UnitText(GetParam());
  const std::vector<std::string> runtime = UnitValues(text, "Service", "RuntimeDirectory");
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_EQ(UnitValues(text, "Service", "RuntimeDirectoryMode"), std::vector<std::string>{"0700"});
  std::vector<std::string> pipeDirs;
  for (const std::string& env : UnitValues(text, "Service", "Environment"))
    for (const std::string& w : Words(env))
      if (w.rfind("TELMOX_PIPE_DIR=", 0) == 0) pipeDirs.push_back(w.substr(16));
  EXPECT_EQ(pipeDirs, std::vector<std::string>{"/run/" + runtime[0]});
}

INSTANTIATE_TEST_SUITE_P(Units, UnitFile, ::testing::Values("telmox@.service", "telmox-pipe.service"),
                         [](const auto& p) {
                           return std::string(std::string(p.param).find('@') != std::string::npos
                                                  ? "SerialTemplate"
                                                  : "Pipe");
                         });

// --- ExecStart as systemd runs it ---------------------------------------------------

constexpr char kUser[] = "demo;telmox;_;_;Y;_;_\n";
constexpr char kSerialHost[] =
    "/dev/ttyUSB0;8;1;N;N;N;N;38400;0;0;0;0;0;C;600;100;N;14;N;_;_;TELMOX.LOG;_;1;5000\n";
constexpr char kPipeHost[] =
    "\\PIPE\\TESTLINE;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;TELMOX.LOG;_;1;5000\n";

enum class Line { Pty, NoSuchDevice, Pipe };

struct ExecRun {
  const char* name;
  const char* unit;
  std::string config;
  Line line;
  bool serves;  // waits for callers until SIGTERM; else refused at start
};

const ExecRun kRuns[] = {
    {"SerialLineServesUntilSigterm", "telmox@.service", std::string(kSerialHost) + kUser, Line::Pty, true},
    {"SerialLineUserLineWithOnlyANameIsRefused", "telmox@.service",
     std::string(kSerialHost) + "demo\n", Line::Pty, false},
    {"SerialLineFaultyHostLineIsRefused", "telmox@.service",
     "/dev/ttyUSB0;8;1;N;N;N;N;38400;0;0;0;0;0;C;600;100;N;99;N;_;_;TELMOX.LOG;_;1;5000\n" +
         std::string(kUser),
     Line::Pty, false},
    {"SerialLineThatCannotBeOpenedIsRefused", "telmox@.service", std::string(kSerialHost) + kUser,
     Line::NoSuchDevice, false},
    {"PipeServesUntilSigterm", "telmox-pipe.service", std::string(kPipeHost) + kUser, Line::Pipe, true},
    {"PipeUserLineWithOnlyANameIsRefused", "telmox-pipe.service", std::string(kPipeHost) + "demo\n",
     Line::Pipe, false},
};

void PrintTo(const ExecRun& r, std::ostream* os) { *os << r.unit << ": " << r.name; }

class ExecStart : public ::testing::TestWithParam<ExecRun> {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Starts the unit's ExecStart line with the instance, configuration file and working
  // folder of this test, in a session of its own with standard input on /dev/null, as
  // systemd starts a service.
  void Start(const std::string& unitText, const std::string& instance, const std::string& config,
             const std::string& workDir, const std::string& pipeDir) {
    const std::vector<std::string> exec = UnitValues(unitText, "Service", "ExecStart");
    ASSERT_EQ(exec.size(), 1u);
    std::vector<std::string> args;
    for (std::string w : Words(exec[0])) {
      if (w == "/usr/bin/telmox") w = kBuildDir + "/telmox";
      if (w == "/etc/telmox/TELMOX.CFG") w = config;
      if (const size_t at = w.find("%I"); at != std::string::npos) w.replace(at, 2, instance);
      ASSERT_EQ(w.find('%'), std::string::npos) << "unexpected specifier in " << exec[0];
      args.push_back(w);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("TELMOX", 0) == 0 || v.rfind("DEBUG=", 0) == 0 || v.rfind("DPATH=", 0) == 0 ||
          v.rfind("TERM=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("TELMOX_PIPE_DIR=" + pipeDir);
    env.push_back("TELMOX_HOST_WAITS=1");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    output_ = workDir + "/output.txt";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      if (chdir(workDir.c_str()) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }

  // The exit status once the program has ended within ms; -1 when it has not.
  int WaitExit(int ms) {
    int code = -1;
    WaitUntil([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      pid_ = -1;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, ms);
    return code;
  }

  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::string Output() const { return ReadFile(output_); }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

TEST_P(ExecStart, EndsAsTheUnitExpects) {
  const ExecRun& run = GetParam();
  const std::string unitText = UnitText(run.unit);
  ASSERT_FALSE(unitText.empty());
  const std::vector<int> success = ExitStatuses(unitText, "SuccessExitStatus");
  const std::vector<int> noRestart = ExitStatuses(unitText, "RestartPreventExitStatus");
  EXPECT_EQ(UnitValues(unitText, "Service", "Restart"), std::vector<std::string>{"always"});

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string pipeDir = dir.File("pipes");
  ASSERT_EQ(mkdir(pipeDir.c_str(), 0700), 0);
  const std::string config = dir.File("TELMOX.CFG");
  ASSERT_TRUE(WriteFile(config, run.config));

  // A pty stands for the serial line; its slave is named as systemd names the instance
  // ("pts/3" for /dev/pts/3).
  std::string instance = "telmox-test-no-such-tty";
  if (run.line == Line::Pty) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const std::string slave = ptsname(master_);
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u);
    instance = slave.substr(5);
  }
  Start(unitText, instance, config, dir.path(), pipeDir);
  if (HasFatalFailure()) return;

  if (!run.serves) {
    const int code = WaitExit(20000);
    ASSERT_NE(code, -1) << "still running: " << Output();
    EXPECT_TRUE(Contains(noRestart, code)) << "exit status " << code << ": " << Output();
    EXPECT_FALSE(Contains(success, code)) << "a refused start must count as failed";
    return;
  }

  // Serving: a modem line has been sent the answer string, a pipe has its socket.
  std::string modem;
  const bool waiting = WaitUntil([&] {
    if (run.line == Line::Pipe) return access((pipeDir + "/TESTLINE").c_str(), F_OK) == 0;
    pollfd p{master_, POLLIN, 0};
    char buf[256];
    if (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) modem.append(buf, static_cast<size_t>(n));
    }
    return modem.find("ATS0=1") != std::string::npos;
  }, 20000);
  ASSERT_TRUE(waiting) << "line: " << modem << "\noutput: " << Output();
  ASSERT_TRUE(Running()) << Output();

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const int code = WaitExit(20000);
  ASSERT_NE(code, -1) << "SIGTERM did not end host mode";
  EXPECT_TRUE(Contains(success, code)) << "exit status " << code << ": " << Output();
  // Host mode that ended on its own after serving (a hang-up signal) is started again.
  EXPECT_FALSE(Contains(noRestart, code));
}

INSTANTIATE_TEST_SUITE_P(Units, ExecStart, ::testing::ValuesIn(kRuns),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace telmox::packaging
