// SPDX-License-Identifier: MIT
// Printing end to end, as a user at a terminal sees it: netrelay runs in a tmux pane
// against the real host mode, whose host line names a printer FIFO with mode 2; the user
// logs on and prints a file from the shell with cat > "$TELMOX_PRINTER". The bytes
// netrelay writes to the terminal (taken with tmux pipe-pane) hold the file, byte for
// byte, between ESC [5i and ESC [4i; with --print-dir the file appears as a job file
// instead. Then the user leaves and everything ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "host_support.h"
#include "tests/host/driver_caller.h"
#include "tests/host/tmux_screen.h"

using namespace telmox::testing;

namespace {

constexpr int kStepMs = 20000;

// telmox processes whose environment names this test's pipe folder (host mode and its
// session instance), so a failed step leaves nothing running.
std::vector<pid_t> TestEngines(const std::string& pipes) {
  const std::string wanted = "TELMOX_PIPE_DIR=" + pipes;
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string proc = "/proc/" + std::string(e->d_name);
    if (ReadWholeFile(proc + "/comm") != "telmox\n") continue;
    std::string env = ReadWholeFile(proc + "/environ");
    for (char& c : env)
      if (c == '\0') c = '\n';
    if (("\n" + env).find("\n" + wanted + "\n") != std::string::npos) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// The file printed: text, every byte from 0x20 up (ESC and the other controls aside from
// NUL, TAB and LF stay out: the terminal would act on them).
std::string PrintedFile() {
  std::string s = "Printed through netrelay\n";
  for (int c = 0x20; c <= 0xFF; ++c) s += static_cast<char>(c);
  s += std::string("\n\0\ttab\nend of job\n", 18);
  return s;
}

class PrintingThroughNetRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxScreen::Available()) GTEST_SKIP() << "tmux is not installed";
    pipes_ = dir_.File("pipes");
    ASSERT_EQ(mkdir(pipes_.c_str(), 0700), 0);
    dir_.Write("TELMOX.CFG",
               "\\PIPE\\PRINTE2E;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;WELCOME.TXT;"
               "EVENTS.LOG;" + dir_.File("prn") + ";2;5000\r\n"
               "guest;s3cret;_;/bin/sh;Y;_;_\r\n");
    dir_.Write("WELCOME.TXT", "Welcome to the print test host\r\n");
    dir_.Write("job.txt", PrintedFile());
  }
  void TearDown() override {
    screen_.reset();
    for (pid_t p : TestEngines(pipes_)) kill(p, SIGKILL);
  }

  // Starts netrelay in a pane whose output is copied to the file "terminal", logs on and
  // prints job.txt.
  void LogOnAndPrint(const std::string& relayOptions) {
    const std::string command =
        "tmux pipe-pane 'cat >> \"" + dir_.File("terminal") + "\"'; cd '" + dir_.File("") +
        "' && PATH='" + std::string(TELMOX_BUILD_DIR) + "':\"$PATH\" TELMOX_PIPE_DIR='" + pipes_ +
        "' TELMOX_HOST_WAITS=1 PS1='prompt> ' netrelay " + relayOptions +
        "; echo RELAY-ENDED-$?; sleep 120";
    screen_ = std::make_unique<TmuxScreen>("printe2e", command, 100, 30);
    ASSERT_TRUE(screen_->Started());
    const TmuxScreen& pane = *screen_;
    ASSERT_TRUE(pane.WaitFor("Enter user name:", kStepMs)) << pane.Capture();
    pane.Type("guest");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Enter password:", kStepMs)) << pane.Capture();
    pane.Type("s3cret");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("prompt>", kStepMs)) << pane.Capture();
    pane.Type("cat '" + dir_.File("job.txt") + "' > \"$TELMOX_PRINTER\"; echo PRINT-$?-DONE");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("PRINT-0-DONE", kStepMs)) << pane.Capture();
  }

  void LeaveAndEnd() {
    const TmuxScreen& pane = *screen_;
    pane.Type("exit");
    pane.Keys({"Enter"});
    EXPECT_TRUE(pane.WaitFor("RELAY-ENDED-0", kStepMs)) << pane.Capture();
    EXPECT_TRUE(WaitUntil([&] { return CountOf(ReadWholeFile(dir_.File("EVENTS.LOG")),
                                               " Returning to host mode") == 1; }, kStepMs));
  }

  TempDir dir_;
  std::string pipes_;
  std::unique_ptr<TmuxScreen> screen_;
};

TEST_F(PrintingThroughNetRelay, TheTerminalGetsTheJobInPrinterControllerMode) {
  LogOnAndPrint("");
  const std::string framed = "\x1b[5i" + PrintedFile() + "\x1b[4i";
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir_.File("terminal")).find(framed) != std::string::npos; },
                        kStepMs))
      << "the terminal never got the job";
  const std::string terminal = ReadWholeFile(dir_.File("terminal"));
  EXPECT_EQ(CountOf(terminal, "\x1b[5i"), 1u);
  EXPECT_EQ(CountOf(terminal, "\x1b[4i"), 1u);
  struct stat st;
  ASSERT_EQ(stat(dir_.File("prn").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  LeaveAndEnd();
}

TEST_F(PrintingThroughNetRelay, WithAPrintFolderTheJobBecomesAFile) {
  LogOnAndPrint("--print-dir '" + dir_.File("jobs") + "'");
  std::vector<std::string> files;
  ASSERT_TRUE(WaitUntil(
      [&] {
        files.clear();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_.File("jobs"), ec))
          if (e.path().extension() == ".prn") files.push_back(e.path().string());
        return !files.empty();
      },
      kStepMs));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(ReadWholeFile(files[0]) == PrintedFile()) << "the job file's bytes differ";
  EXPECT_EQ(ReadWholeFile(dir_.File("terminal")).find("\x1b[5i"), std::string::npos)
      << "nothing for the terminal's printer";
  LeaveAndEnd();
}

}  // namespace
