// SPDX-License-Identifier: MIT
#include "platform/handle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/pipe.h"

namespace telmox {
namespace {

// A write to a pipe whose reader is gone must come back as BrokenPipe, not kill us.
void IgnoreSigpipeOnce() {
  // The handler is process-wide and set once; call_once keeps threads that write for the first
  // time at once from racing.
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

ApiRet ReadOnce(Handle h, void* buf, size_t n, size_t* got) {
  for (;;) {
    const ssize_t r = ::read(h, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return ApiRet::Ok;
    }
    // A signal before any byte arrived retries the read.
    if (errno == EINTR) continue;
    if (errno == EIO) {  // a pty whose other side closed reads as end of stream
      *got = 0;
      return ApiRet::Ok;
    }
    return ApiRetFromErrno(errno);
  }
}

}  // namespace

ApiRet Read(Handle h, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (h < 0) return ApiRet::InvalidHandle;
  if (n == 0) return ApiRet::Ok;
  return ReadOnce(h, buf, n, got);
}

ApiRet Write(Handle h, const void* buf, size_t n, size_t* written) {
  return WriteWithin(h, buf, n, written, -1);
}

ApiRet WriteWithin(Handle h, const void* buf, size_t n, size_t* written, int stallMs) {
  IgnoreSigpipeOnce();
  size_t done = 0;
  if (written) *written = 0;
  if (h < 0) return ApiRet::InvalidHandle;
  const auto* p = static_cast<const uint8_t*>(buf);
  // A partial write advances done and loops, so Ok means all n bytes were written unless the wait
  // below ended early.
  while (done < n) {
    const ssize_t r = ::write(h, p + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // A full non-blocking descriptor waits for room up to stallMs; a time-out or failed poll
    // leaves the loop, returning Ok with *written short, e.g. 4096 of 10000.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{h, POLLOUT, 0};
      const int pr = poll(&pf, 1, stallMs);
      if (pr == 0) break;  // write time-out
      if (pr < 0 && errno != EINTR) break;
      if (pf.revents & (POLLERR | POLLHUP)) {
        if (written) *written = done;
        return ApiRet::BrokenPipe;
      }
      continue;
    }
    if (written) *written = done;
    // A write that took no bytes of a non-empty request is reported as WriteFault.
    return r == 0 ? ApiRet::WriteFault : ApiRetFromErrno(errno);
  }
  if (written) *written = done;
  return ApiRet::Ok;
}

ApiRet Close(Handle h) {
  if (h < 0) return ApiRet::InvalidHandle;
  return ::close(h) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

ApiRet SetInherit(Handle h, bool inherit) {
  const int flags = fcntl(h, F_GETFD);
  if (flags < 0) return ApiRet::InvalidHandle;
  // Only FD_CLOEXEC changes; the other descriptor flags are kept.
  const int want = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  return fcntl(h, F_SETFD, want) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

// F_GETFD only reads flags, so this tests whether h is open without changing it.
bool IsOpenHandle(Handle h) { return h >= 0 && fcntl(h, F_GETFD) >= 0; }

ApiRet DrainOutput(Handle h) {
  if (!IsOpenHandle(h)) return ApiRet::InvalidHandle;
  if (isatty(h)) (void)tcdrain(h);
  return ApiRet::Ok;
}

ApiRet DupHandle(Handle h, Handle* out) {
  // The copy takes the lowest free number from 3 up, so it never lands on standard input, output
  // or error, and it is close-on-exec.
  const int fd = fcntl(h, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return ApiRetFromErrno(errno);
  *out = fd;
  return ApiRet::Ok;
}

}  // namespace telmox
