// SPDX-License-Identifier: MIT
#include "platform/printerdevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telmox {

const char* PrinterDeviceResultName(PrinterDeviceResult r) {
  switch (r) {
    case PrinterDeviceResult::Ok: return "Ok";
    case PrinterDeviceResult::NotAFifo: return "NotAFifo";
    case PrinterDeviceResult::CannotCreate: return "CannotCreate";
    case PrinterDeviceResult::CannotOpen: return "CannotOpen";
  }
  return "?";
}

PrinterDeviceResult PrinterDevice::Open(const std::string& path) {
  Close();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) return PrinterDeviceResult::NotAFifo;
  } else if (errno == ENOENT) {
    if (::mkfifo(path.c_str(), 0600) != 0) return PrinterDeviceResult::CannotCreate;
    // The umask may have taken the owner's write permission away.
    (void)::chmod(path.c_str(), 0600);
  } else {
    return PrinterDeviceResult::CannotOpen;
  }
  path_ = path;
  inJob_ = false;
  carried_ = 0;
  writerWaiting_ = false;
  if (Failed(Reopen())) return PrinterDeviceResult::CannotOpen;
  return PrinterDeviceResult::Ok;
}

void PrinterDevice::Close() {
  std::lock_guard<std::mutex> l(fdMu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PrinterDevice::Pending() {
  if (inJob_.load() || carried_.load() > 0 || writerWaiting_.load()) return true;
  std::lock_guard<std::mutex> l(fdMu_);
  int waiting = 0;
  return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
}

// A fresh read end, opened before the old one closes so that writers never find the
// FIFO without a reader. Opening without waiting succeeds at once; a read then tells
// whether a writer is already there (the next job starts at once), left data behind,
// or nobody is (poll wakes at the next writer's first data or its close).
ApiRet PrinterDevice::Reopen() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ApiRetFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {  // replaced meanwhile
    ::close(fd);
    return ApiRet::AccessDenied;
  }
  std::lock_guard<std::mutex> l(fdMu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  needReopen_ = false;
  hupBlind_ = false;
  ssize_t n;
  do {
    n = ::read(fd_, carry_, sizeof carry_);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    carried_ = static_cast<size_t>(n);
    hupBlind_ = true;
  } else if (n < 0) {
    writerWaiting_ = errno == EAGAIN;
    hupBlind_ = true;
  }
  return ApiRet::Ok;
}

ApiRet PrinterDevice::WaitReadable(int timeoutMs, std::stop_token stop) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  for (;;) {
    if (stop.stop_requested()) {
      wake_.Drain();
      return ApiRet::Interrupted;
    }
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ApiRetFromErrno(errno);
    if (r == 0) return ApiRet::Timeout;
    if (fds[1].revents) {
      wake_.Drain();
      continue;  // the loop head decides
    }
    if (fds[0].revents & POLLNVAL) return ApiRet::InvalidHandle;
    return ApiRet::Ok;  // data, or the last writer has gone (POLLHUP)
  }
}

ApiRet PrinterDevice::Next(PrinterEvent* event, std::stop_token stop) {
  if (path_.empty()) return ApiRet::InvalidHandle;
  if (needReopen_) {
    if (const ApiRet r = Reopen(); Failed(r)) return r;
  }
  std::stop_callback wakeOnStop(stop, [this] { wake_.Signal(); });
  event->size = 0;
  if (!inJob_) {
    if (carried_.load() == 0 && !writerWaiting_.load()) {
      if (const ApiRet r = WaitReadable(-1, stop); Failed(r)) return r;
    }
    inJob_ = true;  // first: Pending never sees the job as gone meanwhile
    writerWaiting_ = false;
    event->kind = PrinterEventKind::JobOpened;
    return ApiRet::Ok;
  }
  event->kind = PrinterEventKind::Data;
  if (const size_t n = carried_.load(); n > 0) {
    std::memcpy(event->data, carry_, n);
    event->size = n;
    carried_ = 0;
    return ApiRet::Ok;
  }
  for (;;) {
    if (stop.stop_requested()) return ApiRet::Interrupted;
    const ssize_t n = ::read(fd_, event->data, sizeof event->data);
    if (n > 0) {
      event->size = static_cast<size_t>(n);
      return ApiRet::Ok;
    }
    if (n == 0) {
      // No writer left and nothing unread: the job is over.
      inJob_ = false;
      needReopen_ = true;
      (void)Reopen();  // tried again by the next call when it fails now
      event->kind = PrinterEventKind::JobClosed;
      return ApiRet::Ok;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ApiRetFromErrno(errno);
    const ApiRet r = WaitReadable(hupBlind_ ? blindLookMs : -1, stop);
    if (r == ApiRet::Timeout) continue;
    if (Failed(r)) return r;
  }
}

}  // namespace telmox
