// SPDX-License-Identifier: MIT
#include "netrelay/terminalmode.h"

#include <sys/ioctl.h>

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

bool TerminalSize(int fd, int* rows, int* columns) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *rows = ws.ws_row;
  *columns = ws.ws_col;
  return true;
}

}  // namespace telmox
