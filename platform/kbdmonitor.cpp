// SPDX-License-Identifier: MIT
#include "platform/kbdmonitor.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace telmox {

static_assert(sizeof(termios) <= 128, "saved terminal state fits");

ApiRet KeyboardMonitor::Open(SessionWriter toSession, Handle operatorIn) {
  toSession_ = std::move(toSession);
  in_ = operatorIn;
  return ApiRet::Ok;
}

void KeyboardMonitor::Close() {
  std::lock_guard<std::mutex> l(mu_);
  pending_.clear();
  pendingPos_ = 0;
}

ApiRet KeyboardMonitor::Read(MonitorItem* item, int timeoutMs, int wakeFd) {
  Clock& clock = SystemClock();
  const uint32_t start = clock.Millis();
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (pendingPos_ < pending_.size()) {
        const TerminalInput& in = pending_[pendingPos_++];
        item->isKey = in.kind == TerminalInput::Kind::Key;
        item->packet = in.packet;
        item->raw = in.raw;
        if (pendingPos_ == pending_.size()) {
          pending_.clear();
          pendingPos_ = 0;
        }
        return ApiRet::Ok;
      }
    }
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const uint32_t spent = clock.Millis() - start;
      if (spent >= static_cast<uint32_t>(timeoutMs)) return ApiRet::Timeout;
      wait = timeoutMs - static_cast<int>(spent);
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      if (decoder_.Pending()) {
        const uint32_t due = decoder_.MsUntilTimeout(clock.Millis());
        if (wait < 0 || static_cast<int>(due) < wait) wait = static_cast<int>(due);
      }
    }
    // Without a terminal only the wake-up (or the time-out) can end the wait.
    pollfd fds[2] = {{in_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = poll(fds, 2, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && fds[1].revents) return ApiRet::Interrupted;
    if (in_ == kNoHandle && r == 0) continue;
    const pollfd& p = fds[0];
    std::lock_guard<std::mutex> l(mu_);
    if (r > 0 && (p.revents & POLLIN)) {
      uint8_t buf[256];
      const ssize_t n = ::read(in_, buf, sizeof buf);
      if (n > 0) {
        decoder_.Feed(buf, static_cast<size_t>(n), clock.Millis(), pending_);
      } else {
        in_ = kNoHandle;  // the terminal went away: no more local keys
      }
    } else if (r > 0) {
      in_ = kNoHandle;
    } else {
      decoder_.Timeout(clock.Millis(), pending_);
    }
  }
}

ApiRet KeyboardMonitor::Write(const KeyPacket& packet, bool fromLocal) {
  KeyEncoderModes modes;
  modes.cp437Characters = !fromLocal;
  modes.applicationCursor = appCursor_.load();
  modes.applicationKeypad = appKeypad_.load();
  std::string bytes;
  EncodeKey(packet, modes, bytes);
  if (bytes.empty() || !toSession_) return ApiRet::Ok;
  return toSession_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

ApiRet KeyboardMonitor::WriteRaw(const std::string& raw) {
  if (raw.empty() || !toSession_) return ApiRet::Ok;
  return toSession_(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

void KeyboardMonitor::FlushInput() {
  std::lock_guard<std::mutex> l(mu_);
  pending_.clear();
  pendingPos_ = 0;
  if (in_ != kNoHandle && isatty(in_)) (void)tcflush(in_, TCIFLUSH);
}

void KeyboardMonitor::SetModes(KeyEncoderModes modes) {
  appCursor_.store(modes.applicationCursor);
  appKeypad_.store(modes.applicationKeypad);
}

bool LocalTerminal::Acquire(Handle fd) {
  termios t;
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  std::memcpy(saved_, &t, sizeof t);
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  fd_ = fd;
  active_ = true;
  return true;
}

void LocalTerminal::Restore() {
  if (!active_) return;
  termios t;
  std::memcpy(&t, saved_, sizeof t);
  (void)tcsetattr(fd_, TCSANOW, &t);
  active_ = false;
}

}  // namespace telmox
