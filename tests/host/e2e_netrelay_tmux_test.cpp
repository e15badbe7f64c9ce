// SPDX-License-Identifier: MIT
// The main job end to end, as a user at a terminal sees it: netrelay runs in a tmux pane,
// finds TELMOX.CFG, starts the real host mode beside it and relays; the user logs on,
// works in a shell, presses function and cursor keys, leaves, and host mode is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <dirent.h>

#include <memory>

#include "host_support.h"
#include "tests/fakes/run_program.h"
#include "tests/host/driver_caller.h"
#include "tests/host/tmux_screen.h"

using namespace telmox::testing;

namespace {

constexpr int kStepMs = 20000;

// Processes named telmox whose environment holds TELMOX_PIPE_DIR=pipes: the host mode that
// netrelay started for this test, and its session instance while a call runs.
std::vector<pid_t> HostModeProcesses(const std::string& pipes) {
  const std::string wanted = "TELMOX_PIPE_DIR=" + pipes;
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string proc = "/proc/" + std::string(e->d_name);
    if (ReadWholeFile(proc + "/comm") != "telmox\n") continue;
    const std::string stat = ReadWholeFile(proc + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
    const std::string env = ReadWholeFile(proc + "/environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, wanted) == 0) {
        out.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  closedir(d);
  return out;
}

class NetRelayInATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxScreen::Available()) GTEST_SKIP() << "tmux is not installed";
    pipes_ = dir_.File("pipes");
    ASSERT_EQ(mkdir(pipes_.c_str(), 0700), 0);
    dir_.Write("TELMOX.CFG",
               "\\PIPE\\RELAYE2E;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;WELCOME.TXT;"
               "EVENTS.LOG;_;1;5000\r\n"
               "guest;s3cret;_;/bin/sh;Y;_;_\r\n");
    dir_.Write("WELCOME.TXT", "Welcome to the relay test host\r\n");
  }
  void TearDown() override {
    // Whatever a failed step left running.
    screen_.reset();
    for (pid_t p : HostModeProcesses(pipes_)) kill(p, SIGKILL);
  }

  std::string Log() const { return ReadWholeFile(dir_.File("EVENTS.LOG")); }

  // The last line of the pane that is not blank.
  std::string LastLine() const {
    const std::string text = screen_->Capture();
    size_t end = text.find_last_not_of(" \n");
    if (end == std::string::npos) return "";
    const size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
  }
  bool WaitLastLine(const std::string& text) {
    return WaitUntil([&] { return LastLine().find(text) != std::string::npos; }, kStepMs);
  }

  TempDir dir_;
  std::string pipes_;
  std::unique_ptr<TmuxScreen> screen_;
};

TEST_F(NetRelayInATerminal, LogOnWorkKeysAndLeaveThenHostModeStops) {
  // netrelay finds TELMOX.CFG in the current folder and the real telmox first on PATH.
  const std::string command =
      "cd '" + dir_.File("") + "' && PATH='" + std::string(TELMOX_BUILD_DIR) +
      "':\"$PATH\" TELMOX_PIPE_DIR='" + pipes_ +
      "' TELMOX_HOST_WAITS=1 PS1='prompt> ' netrelay; echo RELAY-ENDED-$?; sleep 120";
  screen_ = std::make_unique<TmuxScreen>("relaye2e", command, 100, 30);
  ASSERT_TRUE(screen_->Started());
  const TmuxScreen& pane = *screen_;

  // No NETRELAY user here: netrelay does not identify itself, the caller logs on at once.
  ASSERT_TRUE(pane.WaitFor("Welcome to the relay test host", kStepMs)) << pane.Capture();
  ASSERT_TRUE(pane.WaitFor("Telmox 2.8 Remote", kStepMs)) << pane.Capture();
  ASSERT_TRUE(WaitLastLine("Enter user name:")) << pane.Capture();
  pane.Type("guest");
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitLastLine("Enter password:")) << pane.Capture();
  pane.Type("s3cret");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("prompt>", kStepMs)) << pane.Capture() << Log();
  EXPECT_EQ(pane.Capture().find("s3cret"), std::string::npos) << "the password is not shown";

  pane.Type("echo relay-$((6*7))");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("relay-42", kStepMs)) << pane.Capture();

  // The program reads the raw bytes of F1 and Up: the key codes a terminal sends for them.
  pane.Type("stty raw -echo; printf 'KEYS-%s\\n' READY; dd bs=1 count=6 2>/dev/null | od -An -tx1; "
            "stty sane");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("KEYS-READY", kStepMs)) << pane.Capture();
  pane.Keys({"F1"});
  pane.Keys({"Up"});
  EXPECT_TRUE(pane.WaitFor("1b 4f 50 1b 5b 41", kStepMs)) << pane.Capture();

  pane.Type("exit");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("netrelay terminated.", kStepMs)) << pane.Capture();
  EXPECT_TRUE(pane.WaitFor("RELAY-ENDED-0", kStepMs)) << pane.Capture();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), " Returning to host mode") == 1; }, kStepMs))
      << Log();

  // Host mode stays behind, waiting for the next caller, until it is stopped.
  std::vector<pid_t> hosts;
  ASSERT_TRUE(WaitUntil([&] { return (hosts = HostModeProcesses(pipes_)).size() == 1; }, kStepMs))
      << hosts.size();
  const std::string socketPath = pipes_ + "/RELAYE2E";
  struct stat st;
  EXPECT_EQ(stat(socketPath.c_str(), &st), 0) << "host mode serves its pipe";
  ASSERT_EQ(kill(hosts[0], SIGTERM), 0);
  EXPECT_TRUE(WaitUntil([&] { return HostModeProcesses(pipes_).empty(); }, kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return stat(socketPath.c_str(), &st) != 0; }, kStepMs))
      << "the pipe is gone with host mode";
  EXPECT_TRUE(WaitUntil([&] { return Log().find(" Telmox terminated") != std::string::npos; },
                        kStepMs)) << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("#Incorrect login attempt"), std::string::npos) << log;
  EXPECT_NE(log.find(" User successfully logged in: guest"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

}  // namespace
