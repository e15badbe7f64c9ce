// SPDX-License-Identifier: MIT
// HostConsole: what host mode needs of the local operator's screen and keyboard: four
// text windows of which one receives output, and the keyboard read without waiting.
// The driver implements it over its text windows; NullConsole serves where there is no
// operator terminal (and in tests that do not look at the screen).
#pragma once
#include <string_view>

namespace telmox {

enum class HostWindow { Log, Config, Status, User };

class HostConsole {
 public:
  virtual ~HostConsole() = default;
  // Makes w the window that receives output.
  virtual void Select(HostWindow w) = 0;
  virtual HostWindow Selected() const = 0;
  // Writes text behind what the selected window shows.
  virtual void Write(std::string_view text) = 0;
  // Starts a new line in the selected window.
  virtual void NewLine() = 0;
  // A key the operator typed, without waiting: its character, or -1 when none is there.
  virtual int ReadKey() = 0;
  // Discards keys waiting in the keyboard buffer.
  virtual void FlushKeys() = 0;
  // The descriptor that turns readable when a key is typed, for poll(); -1 when keys
  // cannot be waited for (then they are looked at between other waits).
  virtual int KeyFd() const { return -1; }
};

class NullConsole : public HostConsole {
 public:
  void Select(HostWindow w) override { selected_ = w; }
  HostWindow Selected() const override { return selected_; }
  void Write(std::string_view) override {}
  void NewLine() override {}
  int ReadKey() override { return -1; }
  void FlushKeys() override {}

 private:
  HostWindow selected_ = HostWindow::Config;
};

}  // namespace telmox
