// SPDX-License-Identifier: MIT
// RecordingScreen: host-mode windows for tests that keep what each window was sent, which
// windows are open, and serve typed keys from a queue.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "host/windows.h"

namespace telmox::testing {

// Reads fd until the bytes read hold want (an empty want: until the peer closes), or
// the time is up; returns all bytes read.
inline std::string ReadFromFd(int fd, std::string_view want, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (want.empty() || got.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class RecordingScreen : public HostScreen {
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
  void FlushKeys() override {}
  void Open(HostWindow w) override {
    open.insert(w);
    selected_ = w;
  }
  void Close(HostWindow w) override { open.erase(w); }
  bool IsOpen(HostWindow w) const override { return open.count(w) != 0; }
  void Clear(HostWindow w) override { shown[w] += "<clear>"; }
  void Hide(HostWindow) override {}
  void PutOnTop(HostWindow) override {}
  void Release(std::string_view) override {}
  void Restore() override {}
  bool HasTerminal() const override { return false; }

  std::map<HostWindow, std::string> shown;
  std::set<HostWindow> open;
  std::deque<int> keys;

 private:
  HostWindow selected_ = HostWindow::Config;
};

}  // namespace telmox::testing
