// SPDX-License-Identifier: MIT
// TerminalMode: the user's terminal switched to raw mode for the relay (every byte
// typed reaches the program at once, nothing is echoed or turned into signals, output
// goes out unchanged) and put back exactly as it was found.
#pragma once
#include <termios.h>

namespace telmox {

class TerminalMode {
 public:
  TerminalMode() = default;
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  ~TerminalMode() { Restore(); }

  // Saves fd's settings and switches it to raw mode. False, with nothing changed, when
  // fd is not a terminal.
  bool EnterRaw(int fd);
  // Puts the saved settings back; does nothing when raw mode was not entered.
  void Restore();

 private:
  int fd_ = -1;
  termios saved_{};
};

// The terminal's size in rows and columns; false when fd is not a terminal or does not
// know its size.
bool TerminalSize(int fd, int* rows, int* columns);

}  // namespace telmox
