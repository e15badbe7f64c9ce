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
#include <mutex>

#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/serial.h"

namespace telmox {
namespace {

// A write to a pipe whose reader is gone must come back as BrokenPipe, not kill us.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Serial read time-outs are in hundredths of a second; 0 still waits one tick.
int TimeoutMs(uint16_t hundredths) { return (static_cast<int>(hundredths) + 1) * 10; }

// Waits up to ms for h to become readable: 1 ready, 0 time-out, -1 error.
int WaitReadable(Handle h, int ms) {
  pollfd p{h, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
  }
}

ApiRet ReadOnce(Handle h, void* buf, size_t n, size_t* got) {
  for (;;) {
    const ssize_t r = ::read(h, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return ApiRet::Ok;
    }
    if (errno == EINTR) continue;
    if (errno == EIO) {  // a pty whose other side closed reads as end of stream
      *got = 0;
      return ApiRet::Ok;
    }
    return ApiRetFromErrno(errno);
  }
}

ApiRet SerialRead(Handle h, SerialDevice& dev, uint8_t* buf, size_t n, size_t* got) {
  DcbInfo dcb;
  if (Failed(dev.QueryDcb(&dcb))) return ReadOnce(h, buf, n, got);
  const uint8_t mode = dcb.timeoutFlags & kReadModeMask;
  const int waitMs = mode == kReadNoWait ? 0 : TimeoutMs(dcb.readTimeout);
  size_t total = 0;
  while (total < n) {
    const int ready = WaitReadable(h, waitMs);
    if (ready < 0) return ApiRetFromErrno(errno);
    if (ready == 0) break;  // time-out: what came so far is the result
    size_t part = 0;
    const ApiRet r = ReadOnce(h, buf + total, n - total, &part);
    if (Failed(r)) {
      *got = total;
      return total ? ApiRet::Ok : r;
    }
    if (part == 0) break;  // end of stream
    total += part;
    if (mode != kReadNormal) break;  // wait-for-something and no-wait return what came
  }
  *got = total;
  return ApiRet::Ok;
}

}  // namespace

ApiRet Read(Handle h, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (h < 0) return ApiRet::InvalidHandle;
  if (n == 0) return ApiRet::Ok;
  if (auto dev = FindSerial(h)) return SerialRead(h, *dev, static_cast<uint8_t*>(buf), n, got);
  const ApiRet r = ReadOnce(h, buf, n, got);
  return r;
}

ApiRet Write(Handle h, const void* buf, size_t n, size_t* written) {
  IgnoreSigpipeOnce();
  size_t done = 0;
  if (written) *written = 0;
  if (h < 0) return ApiRet::InvalidHandle;
  const auto* p = static_cast<const uint8_t*>(buf);
  // Serial write time-outs bound how long a stalled line may block a writer.
  int stallMs = -1;
  if (auto dev = FindSerial(h)) {
    DcbInfo dcb;
    if (!Failed(dev->QueryDcb(&dcb)) && !(dcb.timeoutFlags & kWriteInfinite) &&
        dcb.writeTimeout != 0xFFFF)
      stallMs = TimeoutMs(dcb.writeTimeout);
  }
  while (done < n) {
    const ssize_t r = ::write(h, p + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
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
    return r == 0 ? ApiRet::WriteFault : ApiRetFromErrno(errno);
  }
  if (written) *written = done;
  return ApiRet::Ok;
}

ApiRet Close(Handle h) {
  if (h < 0) return ApiRet::InvalidHandle;
  ForgetSerial(h);
  ForgetNmPipe(h);
  return ::close(h) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

ApiRet SetInherit(Handle h, bool inherit) {
  const int flags = fcntl(h, F_GETFD);
  if (flags < 0) return ApiRet::InvalidHandle;
  const int want = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  return fcntl(h, F_SETFD, want) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

bool IsOpenHandle(Handle h) { return h >= 0 && fcntl(h, F_GETFD) >= 0; }

ApiRet BufReset(Handle h) {
  if (!IsOpenHandle(h)) return ApiRet::InvalidHandle;
  if (isatty(h)) (void)tcdrain(h);
  return ApiRet::Ok;
}

ApiRet DupHandle(Handle h, Handle* out) {
  const int fd = fcntl(h, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return ApiRetFromErrno(errno);
  *out = fd;
  return ApiRet::Ok;
}

}  // namespace telmox
