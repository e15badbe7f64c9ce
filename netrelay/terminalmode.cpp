// SPDX-License-Identifier: MIT
#include "netrelay/terminalmode.h"

#include <cerrno>

namespace telmox {

bool TerminalMode::EnterRaw(int fd) {
  Restore();
  if (tcgetattr(fd, &saved_) != 0) return false;
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int r;
  do {
    r = tcsetattr(fd, TCSANOW, &raw);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  fd_ = fd;
  return true;
}

void TerminalMode::Restore() {
  if (fd_ < 0) return;
  int r;
  do {
    r = tcsetattr(fd_, TCSANOW, &saved_);
  } while (r != 0 && errno == EINTR);
  fd_ = -1;
}

}  // namespace telmox
