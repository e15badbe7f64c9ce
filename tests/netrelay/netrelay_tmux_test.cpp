// SPDX-License-Identifier: MIT
// netrelay with the real host mode, in a tmux pane as a user has it: the picture fits the
// pane at every size and after every resize, and calls in a row share one host mode.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netrelay/view.h"
#include "tests/host/tmux_screen.h"

namespace telmox {
namespace {

constexpr int kStepMs = 20000;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <typename F>
bool WaitUntil(F cond, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs argv; its standard output in out. The exit code, or -1.
int RunArgs(const std::vector<std::string>& args, std::string* out = nullptr) {
  return testing::TmuxScreen::Exec(args, out);
}

// A tmux server of the test's own with one pane.
class Pane {
 public:
  Pane(const std::string& command, int columns, int rows)
      : socket_("telmox-netrelay-" + std::to_string(getpid())) {
    started_ = Tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
                     command}) == 0;
  }
  ~Pane() { Tmux({"kill-server"}); }
  bool started() const { return started_; }
  std::vector<std::string> Rows() const {
    std::string out;
    Tmux({"capture-pane", "-p"}, &out);
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return rows;
  }
  std::string Text() const {
    std::string all;
    for (const std::string& r : Rows()) all += r + "\n";
    return all;
  }
  bool WaitFor(const std::string& text) const {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; }, kStepMs);
  }
  void Type(const std::string& text) const { Tmux({"send-keys", "-l", text}); }
  void Key(const std::string& key) const { Tmux({"send-keys", key}); }
  void Resize(int columns, int rows) const {
    Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  // The cursor's row and column.
  std::pair<int, int> Cursor() const {
    std::string out;
    Tmux({"display-message", "-p", "#{cursor_y} #{cursor_x}"}, &out);
    std::istringstream in(out);
    int r = -1, c = -1;
    in >> r >> c;
    return {r, c};
  }

 private:
  int Tmux(std::vector<std::string> args, std::string* out = nullptr) const {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return RunArgs(args, out);
  }
  std::string socket_;
  bool started_ = false;
};

// telmox processes that carry our pipe folder in their environment.
int HostModes(const std::string& pipes) {
  int n = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string proc = std::string("/proc/") + e->d_name;
    if (atoi(e->d_name) <= 0 || ReadFile(proc + "/comm") != "telmox\n") continue;
    const std::string stat = ReadFile(proc + "/stat");
    if (stat.find(") Z") != std::string::npos) continue;
    const std::string env = ReadFile(proc + "/environ");
    if (env.find(std::string("TELMOX_PIPE_DIR=") + pipes + '\0') != std::string::npos) ++n;
  }
  if (d) closedir(d);
  return n;
}

void StopHostModes(const std::string& pipes) {
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string proc = std::string("/proc/") + e->d_name;
    if (atoi(e->d_name) <= 0 || ReadFile(proc + "/comm") != "telmox\n") continue;
    if (ReadFile(proc + "/environ").find(std::string("TELMOX_PIPE_DIR=") + pipes + '\0') != std::string::npos)
      kill(atoi(e->d_name), SIGKILL);
  }
  if (d) closedir(d);
}

class NetRelayInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunArgs({"tmux", "-V"}) != 0) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/netrelay-tmux-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    pipes_ = dir_ + "/pipes";
    ASSERT_EQ(0, mkdir(pipes_.c_str(), 0700));
    std::ofstream(dir_ + "/TELMOX.CFG")
        << "\\PIPE\\RELAYTMUX;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;WELCOME.TXT;"
           "EVENTS.LOG;_;1;5000\r\n"
           "guest;s3cret;_;/bin/sh;Y;_;_\r\n";
    std::ofstream(dir_ + "/WELCOME.TXT") << "Welcome to the tmux relay test\r\n";
  }
  void TearDown() override {
    pane_.reset();
    if (!pipes_.empty()) StopHostModes(pipes_);
    if (!dir_.empty()) RunArgs({"rm", "-rf", dir_});
  }
  std::string Command(const std::string& relay) const {
    return "cd '" + dir_ + "' && export PATH='" + std::string(TELMOX_BUILD_DIR) +
           "':\"$PATH\" TELMOX_PIPE_DIR='" + pipes_ + "' TELMOX_HOST_WAITS=1 LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
           "PS1='prompt> '; " + relay + "; echo RELAY-ENDED; sleep 120";
  }
  std::string Log() const { return ReadFile(dir_ + "/EVENTS.LOG"); }

  std::string dir_, pipes_;
  std::unique_ptr<Pane> pane_;
};

// At 100 x 30 the pane shows the whole picture; each smaller size must show the window
// of it around the cursor, and going back must show the whole picture again with no cell
// left from the smaller one.
TEST_F(NetRelayInTmux, ThePictureAtEverySizeAndAfterResizes) {
  pane_ = std::make_unique<Pane>(Command("netrelay"), 100, 30);
  ASSERT_TRUE(pane_->started());
  const Pane& pane = *pane_;
  ASSERT_TRUE(pane.WaitFor("Enter user name:")) << pane.Text();
  pane.Type("guest");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("Enter password:")) << pane.Text();
  pane.Type("s3cret");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("prompt>")) << pane.Text() << Log();
  pane.Type("clear; seq 1 40; printf 'wide-%070d|\\n' 7");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("|\nprompt>")) << pane.Text();
  const std::vector<std::string> whole = pane.Rows();
  ASSERT_EQ(30u, whole.size());
  const auto [cursorRow, cursorCol] = pane.Cursor();
  for (size_t r = 25; r < whole.size(); ++r) EXPECT_EQ("", whole[r]) << "row " << r;

  struct Size {
    int columns, rows;
  };
  for (const Size s : {Size{80, 24}, Size{60, 20}, Size{132, 43}, Size{200, 60}, Size{60, 20}, Size{100, 30}}) {
    SCOPED_TRACE(std::to_string(s.columns) + "x" + std::to_string(s.rows));
    pane.Resize(s.columns, s.rows);
    const bool all = s.columns >= 80 && s.rows >= 25;
    const int windowRows = all ? 25 : s.rows - 1;
    const int windowColumns = std::min(80, s.columns);
    // The window follows the cursor: with it on the bottom rows, the window's last row is
    // the picture's last; the prompt is at the left.
    const int top = all ? 0 : 25 - windowRows;
    std::vector<std::string> want;
    for (int r = 0; r < windowRows; ++r) {
      const std::string& row = whole[static_cast<size_t>(top + r)];
      want.push_back(row.substr(0, static_cast<size_t>(windowColumns)));
      want.back() = want.back().substr(0, want.back().find_last_not_of(' ') + 1);
    }
    if (!all) {
      std::string hint = (" " + ViewHint(top, 0, windowRows, windowColumns)).substr(0, static_cast<size_t>(s.columns));
      want.push_back(hint.substr(0, hint.find_last_not_of(' ') + 1));
    }
    while (static_cast<int>(want.size()) < s.rows) want.push_back("");
    std::vector<std::string> got;
    const bool same = WaitUntil([&] { return (got = pane.Rows()) == want; }, kStepMs);
    EXPECT_TRUE(same);
    if (!same) {
      for (size_t r = 0; r < want.size() && r < got.size(); ++r)
        if (want[r] != got[r]) ADD_FAILURE() << "row " << r << ": \"" << got[r] << "\" want \"" << want[r] << "\"";
    }
    EXPECT_EQ(std::make_pair(cursorRow - top, cursorCol), pane.Cursor());
  }

  pane.Type("exit");
  pane.Key("Enter");
  EXPECT_TRUE(pane.WaitFor("RELAY-ENDED")) << pane.Text();
}

// Ten calls in a row, each ended by a hang-up while host mode greets it: the first starts
// host mode, the others find it serving; it stays, once, for the next call.
TEST_F(NetRelayInTmux, TenCallsInARowShareOneHostMode) {
  pane_ = std::make_unique<Pane>(
      Command("for i in 1 2 3 4 5 6 7 8 9 10; do timeout --foreground -s HUP 2 netrelay; done"), 100, 30);
  ASSERT_TRUE(pane_->started());
  ASSERT_TRUE(WaitUntil([&] { return pane_->Text().find("RELAY-ENDED") != std::string::npos; }, 60000))
      << pane_->Text();
  EXPECT_TRUE(WaitUntil([&] { return HostModes(pipes_) == 1; }, kStepMs)) << HostModes(pipes_);
  const std::string log = Log();
  EXPECT_EQ(std::string::npos, log.find("!Could not initialize device")) << log;
  EXPECT_EQ(std::string::npos, log.find("#Incorrect login attempt")) << log;
  size_t calls = 0;
  for (size_t at = log.find(" Connection from:"); at != std::string::npos; at = log.find(" Connection from:", at + 1))
    ++calls;
  EXPECT_EQ(10u, calls) << log;
}

}  // namespace
}  // namespace telmox
