// SPDX-License-Identifier: MIT
// The built netrelay on a pseudo-terminal against a fake engine: the test owns the
// engine's pipe, TELMOX.CFG names it, and "telmox" on PATH is a stub that notes its start
// and does nothing else. What the terminal shows is read back through a terminal
// emulator of the pty's size.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes_printer.h"
#include "common/cp437.h"
#include "common/screenpacket.h"
#include "netrelay/picture.h"
#include "netrelay/view.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/pipeserver.h"

namespace telmox {
namespace {

namespace fs = std::filesystem;
using testing::ShowBytes;
using Clock = std::chrono::steady_clock;

// The upper bound for each wait on the child, the pipe or the pty.
constexpr int kWaitMs = 10000;
// The same name is written into TELMOX.CFG's host line and passed to Listen, so netrelay finds the
// test's server.
constexpr char kPipeName[] = "\\PIPE\\RELAYTEST";
// Expected at the end of the screen output on every exit these tests check.
constexpr char kTerminated[] = "\r\nnetrelay terminated.\r\n";

// Compares the mode flags and control characters only, not the line speeds.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class NetRelayOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // Directories created: bin holds the telmox stub, prog holds a netrelay copy, and work holds a
    // config naming the served pipe. empty has neither a config nor a telmox, so it works both as
    // a bare work directory and as a PATH entry. com is for a config naming COM1. The stub appends
    // one line per start to "starts", so the line count equals the number of host-mode starts.
    char tmpl[] = "/tmp/netrelay-e2e-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    for (const char* d : {"bin", "prog", "work", "empty", "com"}) fs::create_directory(dir_ / d);
    // The engine stub: netrelay's start of "telmox" must succeed and do nothing.
    std::ofstream(dir_ / "bin/telmox") << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "starts").string()
                                        << "'\nexit 0\n";
    fs::permissions(dir_ / "bin/telmox", fs::perms::owner_all);
    // A copy of netrelay with no real telmox beside it, so PATH decides.
    fs::copy_file(std::string(TELMOX_BUILD_DIR) + "/netrelay", dir_ / "prog/netrelay");
    fs::permissions(dir_ / "prog/netrelay", fs::perms::owner_all);
    // The second line starts with NETRELAY; this is the config under which StartRelaying expects
    // "NETRELAY\r\r" as the first bytes from the relay.
    std::ofstream(dir_ / "work/TELMOX.CFG") << kPipeName << ";8;1;N;N;N;N;19200\nNETRELAY;_;_;_;Y;_;_\n";

    // This is set before Listen so the server's pipe is created in the same directory that Launch
    // passes to the child.
    setenv("TELMOX_PIPE_DIR", (dir_ / "pipes").c_str(), 1);
    ASSERT_EQ(ApiRet::Ok, pipe_.Listen(kPipeName, false));
    server_ = pipe_.handle();
  }

  void TearDown() override {
    if (pid_ > 0) {
      // Only reached when WaitExit has not reaped the child, because WaitExit sets pid_ to -1.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    unsetenv("TELMOX_PIPE_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts netrelay on a new pty, in workDir, with the given locale.
  void Launch(const fs::path& workDir, const std::string& locale,
              std::vector<std::string> args = {}, const std::string& binDir = "bin") {
    winsize ws{static_cast<unsigned short>(rows_), static_cast<unsigned short>(columns_), 0, 0};
    // The window size is given at creation, so netrelay sees rows_ x columns_ from its start.
    ASSERT_EQ(0, openpty(&master_, &slave_, nullptr, nullptr, &ws));
    // before_ holds the slave's modes before netrelay changes them; ExpectTerminalRestored
    // compares against it.
    ASSERT_EQ(0, tcgetattr(slave_, &before_));
    const std::string prog = (dir_ / "prog/netrelay").string();
    args.insert(args.begin(), prog);
    // The environment is built from scratch. PATH starts with binDir, so passing "empty" hides the
    // stub telmox.
    std::vector<std::string> env = {
        "PATH=" + (dir_ / binDir).string() + ":/usr/bin:/bin",
        "TELMOX_PIPE_DIR=" + (dir_ / "pipes").string(), "LANG=" + locale, "LC_ALL=" + locale};
    std::vector<char*> argv, envp;
    // argv and envp point into the args and env strings, which stay alive until execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = workDir.string();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // setsid and TIOCSCTTY make the pty the child's controlling terminal, so size changes and
      // hangups on it reach netrelay.
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      // 126 and 127 tell a failed chdir apart from a failed execve.
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(prog.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }

  static int Left(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 so a passed deadline makes poll return at once instead of blocking.
    return ms > 0 ? static_cast<int>(ms) : 0;
  }

  // Reads fd into buf until it holds needle; false at the deadline.
  static bool ReadUntil(int fd, std::string& buf, const std::string& needle) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (buf.find(needle) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, Left(deadline)) <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      // End of file or a read error ends the wait as a failure.
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  bool AcceptRelay() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    // netrelay connects some time after starting, so Accept is retried every 10 ms; any result
    // other than Ok means not yet.
    while (pipe_.Accept() != ApiRet::Ok) {
      if (Left(deadline) == 0) return false;
      SleepMs(10);
    }
    return true;
  }

  bool WaitRawMode() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    termios t;
    // Raw mode is recognised by ICANON being cleared on the slave.
    while (tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON)) {
      if (Left(deadline) == 0) return false;
      SleepMs(5);
    }
    return true;
  }

  void ToEngine(const std::string& s) {
    size_t w = 0;
    // Bytes written on the server end reach netrelay as engine output; the written count is not
    // checked.
    ASSERT_EQ(ApiRet::Ok, Write(server_, s.data(), s.size(), &w));
  }
  // Writing to the master makes the bytes arrive as keystrokes on netrelay's terminal.
  void Type(const std::string& s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), write(master_, s.data(), s.size())); }

  // Waits for netrelay to end, draining its screen into screen_; its exit code.
  int WaitExit() {
    // Returns the exit code, -1 when the child did not exit normally, or -2 at the deadline.
    // Output is drained every 20 ms while waiting, so screen_ also holds what was printed just
    // before exit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Left(deadline) == 0) return -2;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) Drain();
    }
  }
  void Drain() {
    char chunk[4096];
    pollfd p{master_, POLLIN, 0};
    // Reads only what is already waiting, because poll is called with a zero time-out.
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return;
      screen_.append(chunk, static_cast<size_t>(n));
    }
  }

  void ExpectTerminalRestored() {
    termios after;
    ASSERT_EQ(0, tcgetattr(slave_, &after));
    EXPECT_TRUE(SameTermios(before_, after));
  }

  // Started, connected, identified and in raw mode.
  void StartRelaying(const std::string& locale, std::vector<std::string> args = {}) {
    Launch(dir_ / "work", locale, std::move(args));
    ASSERT_TRUE(AcceptRelay());
    // The identification must be the only bytes sent so far. fromRelay_ is then cleared so later
    // ReadUntil calls see only key bytes.
    ASSERT_TRUE(ReadUntil(server_, fromRelay_, "NETRELAY\r\r"));
    EXPECT_EQ(ShowBytes("NETRELAY\r\r"), ShowBytes(fromRelay_));
    fromRelay_.clear();
    ASSERT_TRUE(WaitRawMode());
  }

  // The rows a terminal of rows x columns shows after the screen output from offset on.
  std::vector<std::string> Shows(size_t offset, int rows, int columns) const {
    // Replays screen_ from offset into a blank Picture of the given size. Each row comes back as
    // UTF-8 with trailing spaces trimmed; an all-space row gives npos + 1, which is 0, and so an
    // empty string.
    Picture terminal(rows, columns);
    terminal.Feed(screen_.substr(std::min(offset, screen_.size())));
    PictureFrame f;
    terminal.Frame(f);
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) {
      std::string row;
      for (int c = 0; c < columns; ++c) {
        char buf[4];
        row.append(buf, EncodeUtf8(f.At(r, c).ch, buf));
      }
      out.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return out;
  }
  // Reads the screen until row shows text (from offset on, at the pty's size).
  bool WaitRow(int row, const std::string& text, size_t offset = 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      // Checks before reading, so text that is already shown matches at once.
      if (Shows(offset, rows_, columns_)[static_cast<size_t>(row)] == text) return true;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, Left(deadline)) <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return false;
      screen_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Row(int row, size_t offset = 0) const {
    return Shows(offset, rows_, columns_)[static_cast<size_t>(row)];
  }
  // The terminal changes size (the kernel tells netrelay with SIGWINCH).
  void ResizeTo(int rows, int columns) {
    // rows_ and columns_ are updated first, so later WaitRow and Row calls replay at the new size.
    rows_ = rows;
    columns_ = columns;
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ASSERT_EQ(0, ioctl(master_, TIOCSWINSZ, &ws));
  }

  fs::path dir_;
  PipeServer pipe_;
  Handle server_ = kNoHandle;  // the connection's descriptor
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  int rows_ = 25, columns_ = 80;
  termios before_{};
  std::string screen_, fromRelay_;
};

TEST_F(NetRelayOnPty, RelaysBothWaysAndEndsOnTheRecord) {
  StartRelaying("C.UTF-8");

  ToEngine("\x1b[1;1HHello \xB3\xDB\x02\x21");
  // Engine bytes 0xB3, 0xDB, 0x02 must appear in a UTF-8 locale as the characters named in the
  // expected row.
  ASSERT_TRUE(WaitRow(0, "Hello \u2502\u2588\u263A")) << ShowBytes(screen_);

  Type("\x1b[A");
  Type("x");
  // Up and x typed on the terminal must reach the engine as ESC s, ESC w, then x.
  ASSERT_TRUE(ReadUntil(server_, fromRelay_, "\x1bs\x1bwx")) << ShowBytes(fromRelay_);
  EXPECT_EQ(ShowBytes("\x1bs\x1bwx"), ShowBytes(fromRelay_));

  const std::string end(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);
  // The end record is split: "tail" plus its first three bytes, then the rest. Row 0 must show
  // only "tail" added, so a partial record is neither drawn nor ends the session.
  ToEngine("tail" + end.substr(0, 3));
  ASSERT_TRUE(WaitRow(0, "Hello \u2502\u2588\u263Atail"));
  ToEngine(end.substr(3));
  EXPECT_EQ(0, WaitExit());
  ASSERT_GE(screen_.size(), strlen(kTerminated));
  EXPECT_EQ(ShowBytes(kTerminated), ShowBytes(screen_.substr(screen_.size() - strlen(kTerminated))));
  EXPECT_EQ("netrelay terminated.", Row(23)) << "said under the picture";
  ExpectTerminalRestored();
  // The stub never ran because the pipe was already served.
  EXPECT_FALSE(fs::exists(dir_ / "starts")) << "host mode started for a served pipe";
}

TEST_F(NetRelayOnPty, EscDoublingAndPlainBytesWithoutUtf8) {
  StartRelaying("C", {"-e"});
  ToEngine("\xB3\xC9\xCD\xDB\x82");
  // In the C locale each of the five engine bytes becomes one ASCII character, as the loop below
  // checks for the whole screen.
  ASSERT_TRUE(WaitRow(0, "|+-#?")) << ShowBytes(screen_);
  Type("\x1b");  // resolved as the Esc key by the decoder's time-out
  // With -e, a lone Esc reaches the engine as two ESC bytes.
  ASSERT_TRUE(ReadUntil(server_, fromRelay_, "\x1b\x1b"));
  EXPECT_EQ(ShowBytes("\x1b\x1b"), ShowBytes(fromRelay_));
  ToEngine(std::string(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession));
  EXPECT_EQ(0, WaitExit());
  for (char c : screen_) {
    ASSERT_LT(static_cast<uint8_t>(c), 0x80) << ShowBytes(screen_);
  }
  ExpectTerminalRestored();
}

TEST_F(NetRelayOnPty, TheCommandKeyIsCtrlBracketAndTheFirstScreenSaysSo) {
  StartRelaying("C.UTF-8");
  // Row 24, the last of the 25 rows, carries the notice about the command key.
  ASSERT_TRUE(WaitRow(24, " Key help: Ctrl-] and wait.  Service menu: Ctrl-] y")) << ShowBytes(screen_);
  Type("\x1b");  // Esc for the program
  ASSERT_TRUE(ReadUntil(server_, fromRelay_, "\x1b\x1b"));
  // Ctrl-] then y adds ESC y after the two ESC bytes of the Esc key.
  Type("\x1d");
  Type("y");
  ASSERT_TRUE(ReadUntil(server_, fromRelay_, "\x1b\x1b\x1by"));
  EXPECT_EQ(ShowBytes("\x1b\x1b\x1by"), ShowBytes(fromRelay_));
  EXPECT_TRUE(WaitRow(24, "")) << "the notice goes with the first key";
  ToEngine(std::string(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession));
  EXPECT_EQ(0, WaitExit());
}

TEST_F(NetRelayOnPty, ThePictureFollowsTheTerminalSize) {
  StartRelaying("C.UTF-8");
  Type("x");  // the notice goes
  ASSERT_TRUE(ReadUntil(server_, fromRelay_, "x"));
  std::string seq = "\x1b[2J\x1b[H";
  // 40 numbered lines plus "$ " overflow the 25-row picture, so it ends with "40" on row 23 and
  // "$" on row 24.
  for (int i = 1; i <= 40; ++i) seq += std::to_string(i) + "\r\n";
  ToEngine(seq + "$ ");
  ASSERT_TRUE(WaitRow(24, "$")) << ShowBytes(screen_);
  EXPECT_EQ("40", Row(23));

  struct Step {
    int rows, columns;
    int row;            // a row of the terminal
    const char* shows;  // and what it shows
  };
  const std::vector<Step> steps = {
      {20, 60, 18, "$"},
      {20, 60, 19, ""},  // the hint row, below
      {24, 80, 21, "40"},
      {30, 100, 24, "$"},
      {30, 100, 25, ""},
  };
  // The expected hint row: ViewHint's text after one leading space, cut to 60 columns and trimmed
  // the way Shows trims.
  std::string hint = " " + ViewHint(6, 0, 19, 60);
  hint = hint.substr(0, 60);
  hint = hint.substr(0, hint.find_last_not_of(' ') + 1);
  size_t offset = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.columns) + "x" + std::to_string(s.rows));
    if (s.rows != rows_ || s.columns != columns_) {
      // The offset is taken before the resize, so only the redraw is replayed on a blank terminal.
      offset = screen_.size();
      ResizeTo(s.rows, s.columns);
    }
    // Everything is drawn again after a resize: a blank terminal fed only what came
    // since shows the whole window.
    const std::string want = s.shows[0] == '\0' && s.row == 19 ? hint : s.shows;
    ASSERT_TRUE(WaitRow(s.row, want, offset)) << Row(s.row, offset);
    if (s.rows == 20) {
      EXPECT_EQ("23", Row(0, offset));
    }
  }
  ToEngine(std::string(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession));
  EXPECT_EQ(0, WaitExit());
}

TEST_F(NetRelayOnPty, EndsWithoutTheRecord) {
  struct Row {
    const char* name;
    int signal;  // 0: the engine closes the pipe instead
    int exitCode;
  };
  // A signal gives exit code 128 plus the signal number; a pipe closed by the engine gives 2. The
  // closing line is printed in each case.
  const std::vector<Row> rows = {
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, 128 + SIGHUP},
      {"pipe closed", 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRelaying("C.UTF-8");
    if (row.signal != 0) {
      kill(pid_, row.signal);
    } else {
      ASSERT_EQ(ApiRet::Ok, pipe_.Disconnect());
    }
    EXPECT_EQ(row.exitCode, WaitExit());
    EXPECT_NE(std::string::npos, screen_.find(kTerminated)) << ShowBytes(screen_);
    ExpectTerminalRestored();
    // Fresh pty, connection and screen for the next row.
    (void)pipe_.Disconnect();
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    screen_.clear();
    fromRelay_.clear();
  }
}

TEST_F(NetRelayOnPty, StartFailures) {
  // com names a serial port, and unserved names a pipe nobody listens on.
  std::ofstream(dir_ / "com/TELMOX.CFG") << "COM1;8;1;N\n";
  fs::create_directory(dir_ / "unserved");
  std::ofstream(dir_ / "unserved/TELMOX.CFG") << "\\PIPE\\NOBODY;8;1;N\n";
  struct Row {
    const char* name;
    const char* workDir;
    const char* binDir;  // first on PATH
    std::vector<const char*> messages;
    int starts;  // host mode starts
  };
  // Every row exits with 1. Its messages must appear in order, each followed by "\r\n", directly
  // before the closing line.
  const std::vector<Row> rows = {
      {"no TELMOX.CFG here or on PATH", "empty", "bin",
       {"Can not find configuration file TELMOX.CFG.  Check your path."}, 0},
      {"nobody serves the pipe and there is no telmox to start", "unserved", "empty",
       {"Can not execute Telmox.  Ensure that it is in the path."}, 0},
      {"the host line names no pipe: nothing is started", "com", "bin",
       {"names COM1, not a pipe; netrelay needs a pipe such as \\PIPE\\TELMOX.",
        "Can not connect to Telmox.  Check configuration."}, 0},
      {"nobody serves the pipe: host mode is started once, and ends at once here", "unserved", "bin",
       {"Host mode ended before serving the pipe: its event log tells why.",
        "Can not connect to Telmox.  Check configuration."}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_ / "starts");
    Launch(dir_ / row.workDir, "C", {}, row.binDir);
    EXPECT_EQ(1, WaitExit());
    // Before raw mode the pty's output processing turns each "\n" into "\r\n".
    std::string shown = screen_;
    // Each message's own "\r\n" is shown as "\r\r\n" under output processing, so one '\r' is
    // removed from each.
    for (size_t at; (at = shown.find("\r\r\n")) != std::string::npos;) shown.erase(at, 1);
    std::string tail;
    for (const char* m : row.messages) tail += std::string(m) + "\r\n";
    tail += kTerminated;
    EXPECT_NE(std::string::npos, shown.find(tail)) << ShowBytes(screen_);
    std::ifstream starts(dir_ / "starts");
    int n = 0;
    for (std::string line; std::getline(starts, line);) {
      ++n;
      // Each start must pass "-c" and the absolute path of the config netrelay read.
      EXPECT_EQ("-c " + (dir_ / row.workDir / "TELMOX.CFG").string(), line);
    }
    EXPECT_EQ(row.starts, n);
    ExpectTerminalRestored();
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    screen_.clear();
  }
}

TEST_F(NetRelayOnPty, NoIdentificationWithoutAUserForIt) {
  fs::create_directory(dir_ / "plain");
  // The user line starts with demo instead of NETRELAY, and no identification is then expected.
  std::ofstream(dir_ / "plain/TELMOX.CFG") << kPipeName << ";8;1;N;N;N;N;19200\ndemo;telmox;_;_;Y;_;_\n";
  Launch(dir_ / "plain", "C.UTF-8");
  ASSERT_TRUE(AcceptRelay());
  ASSERT_TRUE(WaitRawMode());
  Type("a");
  ASSERT_TRUE(ReadUntil(server_, fromRelay_, "a"));
  // The first bytes the engine receives are the typed key itself.
  EXPECT_EQ("a", ShowBytes(fromRelay_)) << "no NETRELAY log-on to be refused";
  ToEngine(std::string(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession));
  EXPECT_EQ(0, WaitExit());
}

}  // namespace
}  // namespace telmox
