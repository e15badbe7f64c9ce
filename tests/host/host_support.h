// SPDX-License-Identifier: MIT
// Test helpers for host mode: a manual clock that records every sleep (and can run a hook
// at each one), a console that records what each window shows, and temporary files.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/console.h"
#include "platform/clock.h"

namespace telmox::testing {

class ManualClock : public Clock {
 public:
  uint32_t Seconds() override { return static_cast<uint32_t>(nowMs / 1000); }
  uint32_t Millis() override { return static_cast<uint32_t>(nowMs); }
  void Sleep(uint32_t ms) override {
    nowMs += ms;
    sleeps.push_back(ms);
    if (onSleep) onSleep(ms);
  }
  uint64_t nowMs = 0;
  std::vector<uint32_t> sleeps;
  std::function<void(uint32_t)> onSleep;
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
