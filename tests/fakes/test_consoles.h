// SPDX-License-Identifier: MIT
// TestConsoles: real virtual consoles of this machine for a test. Only one test program
// uses consoles at a time (a lock file), consoles are taken only where nothing was
// allocated (never tty1, never the console active at the start), a known program can run
// on one with it as its controlling terminal, and everything is put back in every
// outcome, a failed assertion included: the programs end, keyboard modes are restored,
// the console active at the start is active again and the test consoles are deallocated.
// Unavailable() says why a machine has none to give (the test then skips); ConsolesTest
// is the fixture that does both.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vconsole.h"

namespace telmox::testing {

class TestConsoles {
 public:
  using Clock = std::chrono::steady_clock;

  // "" when this machine has consoles to test with, else the reason.
  static std::string Unavailable() {
    if (geteuid() != 0) return "not root: the virtual consoles need root";
    const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "no /dev/tty0: this machine has no virtual consoles to use";
    vt_stat vs{};
    const bool ok = ::ioctl(fd, VT_GETSTATE, &vs) == 0;
    ::close(fd);
    if (!ok) return "/dev/tty0 does not answer VT_GETSTATE";
    return "";
  }

  TestConsoles() {
    lock_ = ::open("/tmp/telmox-console-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ >= 0) (void)::flock(lock_, LOCK_EX);
    tty0_ = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    vt_stat vs{};
    if (tty0_ >= 0 && ::ioctl(tty0_, VT_GETSTATE, &vs) == 0) initialActive_ = vs.v_active;
  }
  ~TestConsoles() { Restore(); }
  TestConsoles(const TestConsoles&) = delete;
  TestConsoles& operator=(const TestConsoles&) = delete;

  uint16_t initialActive() const { return initialActive_; }

  // A console that was not allocated, now allocated (held open) for the test; 0 if none.
  uint16_t Allocate() {
    for (uint16_t n = 2; n < 64; ++n) {
      if (n == initialActive_ || Allocated(n)) continue;
      const int fd =
          ::open(("/dev/tty" + std::to_string(n)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      int mode = K_UNICODE;
      (void)::ioctl(fd, KDGKBMODE, &mode);
      taken_.push_back(Taken{n, fd, mode});
      return n;
    }
    return 0;
  }

  // A console number that is free now (not allocated), without allocating it.
  uint16_t FreeNumber() const {
    for (uint16_t n = 2; n < 64; ++n)
      if (n != initialActive_ && !Allocated(n)) return n;
    return 0;
  }
  // Takes a console another party allocated (or that Run allocates) under the guard.
  void Adopt(uint16_t n) {
    for (const Taken& t : taken_)
      if (t.number == n) return;
    const int fd = ::open(("/dev/tty" + std::to_string(n)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int mode = K_UNICODE;
    if (fd >= 0) (void)::ioctl(fd, KDGKBMODE, &mode);
    taken_.push_back(Taken{n, fd, mode});
  }

  // Runs /bin/sh -c script on console n as its controlling terminal and standard
  // handles, in a session of its own; TERM=linux.
  pid_t Run(uint16_t n, const std::string& script) {
    Adopt(n);
    const std::string path = "/dev/tty" + std::to_string(n);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0) _exit(126);
      (void)::ioctl(fd, TIOCSCTTY, 0);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
      ::setenv("TERM", "linux", 1);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) programs_.push_back(pid);
    return pid;
  }

  // The operator switches consoles at the machine.
  bool Activate(uint16_t n) {
    if (tty0_ < 0 || ::ioctl(tty0_, VT_ACTIVATE, static_cast<unsigned long>(n)) != 0) return false;
    return WaitUntil([&] { return Active() == n; }, 5000);
  }
  uint16_t Active() const {
    vt_stat vs{};
    return tty0_ >= 0 && ::ioctl(tty0_, VT_GETSTATE, &vs) == 0 ? vs.v_active : 0;
  }
  void SetKeyboardMode(uint16_t n, int mode) {
    for (const Taken& t : taken_)
      if (t.number == n && t.fd >= 0) (void)::ioctl(t.fd, KDSKBMODE, mode);
  }

  // Writes bytes to console n as a program on it would (the test's own descriptor).
  bool Write(uint16_t n, const std::string& bytes) {
    for (const Taken& t : taken_) {
      if (t.number != n || t.fd < 0) continue;
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t w = ::write(t.fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
      }
      return true;
    }
    return false;
  }

  // The console's screen as /dev/vcsa gives it.
  bool Read(uint16_t n, std::vector<uint8_t>* cells, ConsoleGeometry* g) {
    cells->assign(65536, 0);
    size_t len = 0;
    if (Failed(reader_.ReadScreen(n, cells->data(), cells->size(), &len, g, true))) return false;
    cells->resize(len);
    return true;
  }
  // One row of console n as text.
  std::string Row(uint16_t n, int row) {
    std::vector<uint8_t> cells;
    ConsoleGeometry g;
    if (!Read(n, &cells, &g) || row >= g.rows) return "";
    std::string text;
    for (int c = 0; c < g.columns; ++c)
      text += static_cast<char>(cells[2u * (static_cast<size_t>(row) * g.columns + static_cast<size_t>(c))]);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // Polls until cond holds or timeoutMs have passed.
  static bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool Allocated(uint16_t n) const {
    struct stat st {};
    return ::stat(("/sys/class/vc/vcs" + std::to_string(n)).c_str(), &st) == 0;
  }

  // Puts everything back (also run by the destructor).
  void Restore() {
    for (const pid_t pid : programs_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
    programs_.clear();
    reader_.Release();
    if (initialActive_ != 0 && Active() != initialActive_) Activate(initialActive_);
    for (Taken& t : taken_) {
      if (t.fd >= 0) {
        (void)::ioctl(t.fd, KDSKBMODE, t.mode);
        ::close(t.fd);
      }
      // Nobody may hold the console any more; its last user may take a moment to go.
      WaitUntil(
          [&] {
            return !Allocated(t.number) ||
                   ::ioctl(tty0_, VT_DISALLOCATE, static_cast<unsigned long>(t.number)) == 0;
          },
          5000);
    }
    taken_.clear();
    if (tty0_ >= 0) ::close(tty0_);
    tty0_ = -1;
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

 private:
  struct Taken {
    uint16_t number;
    int fd;
    int mode;
  };
  int lock_ = -1;
  int tty0_ = -1;
  uint16_t initialActive_ = 0;
  std::vector<Taken> taken_;
  std::vector<pid_t> programs_;
  LinuxVirtualConsoles reader_;
};

// A fixture for tests on the machine's consoles: skipped with the reason where there are
// none to use (or, for a fixture that overrides Unavailable, where more is missing);
// consoles_ puts everything back when it goes.
class ConsolesTest : public ::testing::Test {
 protected:
  virtual std::string Unavailable() const { return TestConsoles::Unavailable(); }
  void SetUp() override {
    const std::string why = Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    consoles_ = std::make_unique<TestConsoles>();
  }
  std::unique_ptr<TestConsoles> consoles_;
};

}  // namespace telmox::testing
