// SPDX-License-Identifier: MIT
// RecordingScreen: host-mode windows for tests that keep what each window was sent, which
// windows are open, and serve typed keys from a queue.
#pragma once
#include <deque>
#include <map>
#include <set>
#include <string>

#include "host/windows.h"

namespace telmox::testing {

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
