// SPDX-License-Identifier: MIT
// Test helpers for host mode: waiters on a manual clock and around a real one, host
// mode's clock on a manual clock, a console that records what each window shows, and
// temporary files.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/fdwait.h"
#include "host/hostclock.h"
#include "tests/fakes/manual_clock.h"

namespace telmox::testing {

// An FdWaiter on a manual clock. Descriptors ready now are reported at once; otherwise a
// wait with a time limit passes on the clock as one sleep (so OnSleep hooks act) and the
// descriptors are looked at once more. A wait without a limit blocks in poll() for real:
// only a real event (another thread, a child's end) can end it.
class ManualWaiter : public FdWaiter {
 public:
  explicit ManualWaiter(ManualClock& clock) : clock_(clock) {}
  int WaitReadable(std::span<const int> fds, uint32_t ms) override {
    if (ms == kForever) return Poll(fds, -1);
    const int ready = Poll(fds, 0);
    if (ready >= 0) return ready;
    clock_.Sleep(ms);
    return Poll(fds, 0);
  }

 private:
  static int Poll(std::span<const int> fds, int timeout) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
    int n;
    do {
      n = poll(p.data(), p.size(), timeout);
    } while (n < 0 && errno == EINTR);
    for (size_t i = 0; n > 0 && i < p.size(); ++i)
      if (p[i].revents != 0) return static_cast<int>(i);
    return -1;
  }
  ManualClock& clock_;
};

// Passes waits on to another waiter and keeps the time limit of each, so a test can see
// how host mode waits (and whether it is waiting right now).
class RecordingWaiter : public FdWaiter {
 public:
  explicit RecordingWaiter(FdWaiter& inner) : inner_(inner) {}
  int WaitReadable(std::span<const int> fds, uint32_t ms) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      limits_.push_back(ms);
    }
    ++waiting_;
    const int ready = inner_.WaitReadable(fds, ms);
    --waiting_;
    return ready;
  }
  std::vector<uint32_t> Limits() {
    std::lock_guard<std::mutex> l(mu_);
    return limits_;
  }
  bool Waiting() const { return waiting_.load() > 0; }

 private:
  FdWaiter& inner_;
  std::mutex mu_;
  std::vector<uint32_t> limits_;
  std::atomic<int> waiting_{0};
};

// Host mode's clock on a manual clock: every wait passes at once at its full length, as
// sleeps of `manual`; no end request.
struct ManualHostClock {
  ManualClock manual;
  ManualWaiter waiter{manual};
  HostClock host{manual, waiter, 100};
};

class RecordingConsole : public HostConsole {
 public:
  void Select(HostWindow w) override { selected_ = w; }
  HostWindow Selected() const override { return selected_; }
  void Write(std::string_view text) override { shown[selected_].append(text); }
  void NewLine() override { shown[selected_].push_back('\n'); }
  int ReadKey() override {
    if (keys.empty()) return -1;
    const int k = keys.front();
    keys.pop_front();
    return k;
  }
  void FlushKeys() override { ++keyFlushes; }

  std::map<HostWindow, std::string> shown;
  std::deque<int> keys;
  int keyFlushes = 0;

 private:
  HostWindow selected_ = HostWindow::Config;
};

// A fresh temporary directory for one test, removed with its files at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/telmox-host-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(File(name), std::ios::binary) << content;
    return File(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

}  // namespace telmox::testing
