// SPDX-License-Identifier: MIT
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/serial_port.h"

namespace telmox {
namespace {

struct RateEntry {
  uint32_t bps;
  speed_t code;
};
constexpr RateEntry kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(Handle fd, bool ownsFd) {
  termios t;
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &t) != 0) return nullptr;
  return std::unique_ptr<SerialPort>(new SerialPort(fd, ownsFd, t));
}

SerialPort::SerialPort(Handle h, bool ownsFd, const termios& original)
    : h_(h), ownsFd_(ownsFd), original_(original) {
  termios t = original;
  // Every byte passes unchanged: no line editing, echo, signals or CR/LF mapping.
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  (void)tcsetattr(h_, TCSANOW, &t);
  settings_.rtsCts = (t.c_cflag & CRTSCTS) != 0;
}

SerialPort::~SerialPort() {
  (void)tcsetattr(h_, TCSANOW, &original_);
  if (ownsFd_) (void)::close(h_);
}

ApiRet SerialPort::GetSettings(SerialSettings* s) {
  std::lock_guard<std::mutex> l(mu_);
  *s = settings_;
  return ApiRet::Ok;
}

ApiRet SerialPort::SetSettings(const SerialSettings& s) {
  std::lock_guard<std::mutex> l(mu_);
  termios t;
  if (tcgetattr(h_, &t) != 0) return ApiRetFromErrno(errno);
  auto flag = [](tcflag_t& field, tcflag_t bit, bool on) {
    if (on)
      field |= bit;
    else
      field &= ~bit;
  };
  flag(t.c_cflag, CRTSCTS, s.rtsCts);
  flag(t.c_iflag, IXON, s.xonXoffOutput);
  flag(t.c_iflag, IXOFF, s.xonXoffInput);
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
  if (tcsetattr(h_, TCSANOW, &t) != 0) return ApiRetFromErrno(errno);
  settings_ = s;
  return ApiRet::Ok;
}

ApiRet SerialPort::SetBitRate(uint32_t bps) {
  for (const auto& r : kRates) {
    if (r.bps != bps) continue;
    termios t;
    if (tcgetattr(h_, &t) != 0) return ApiRetFromErrno(errno);
    cfsetspeed(&t, r.code);
    if (tcsetattr(h_, TCSANOW, &t) != 0) return ApiRetFromErrno(errno);
    return ApiRet::Ok;
  }
  return ApiRet::InvalidParameter;
}

ApiRet SerialPort::GetBitRate(uint32_t* bps) {
  termios t;
  if (tcgetattr(h_, &t) != 0) return ApiRetFromErrno(errno);
  const speed_t code = cfgetospeed(&t);
  for (const auto& r : kRates)
    if (r.code == code) {
      *bps = r.bps;
      return ApiRet::Ok;
    }
  *bps = 0;
  return ApiRet::Ok;
}

ApiRet SerialPort::SetCharacterFormat(uint8_t dataBits, Parity parity, uint8_t stopBits) {
  if (dataBits < 5 || dataBits > 8 || parity > Parity::Space || (stopBits != 1 && stopBits != 2))
    return ApiRet::InvalidParameter;
  termios t;
  if (tcgetattr(h_, &t) != 0) return ApiRetFromErrno(errno);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= kSizes[dataBits - 5];
  switch (parity) {
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    case Parity::None: break;
  }
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  if (tcsetattr(h_, TCSANOW, &t) != 0) return ApiRetFromErrno(errno);
  return ApiRet::Ok;
}

ApiRet SerialPort::SetModemLines(uint8_t raise, uint8_t lower) {
  int set = 0, clear = 0;
  if (raise & kModemDtr) set |= TIOCM_DTR;
  if (raise & kModemRts) set |= TIOCM_RTS;
  if (lower & kModemDtr) clear |= TIOCM_DTR;
  if (lower & kModemRts) clear |= TIOCM_RTS;
  // A line without modem control lines (a pty standing in for a serial line) takes
  // the request as a no-op.
  if (set && ioctl(h_, TIOCMBIS, &set) != 0 && errno != ENOTTY && errno != EINVAL)
    return ApiRetFromErrno(errno);
  if (clear && ioctl(h_, TIOCMBIC, &clear) != 0 && errno != ENOTTY && errno != EINVAL)
    return ApiRetFromErrno(errno);
  return ApiRet::Ok;
}

ApiRet SerialPort::ReadModemLines(uint8_t* lines) {
  int bits = 0;
  if (ioctl(h_, TIOCMGET, &bits) != 0) return ApiRetFromErrno(errno);
  uint8_t s = 0;
  if (bits & TIOCM_CTS) s |= kSignalCts;
  if (bits & TIOCM_DSR) s |= kSignalDsr;
  if (bits & TIOCM_RI) s |= kSignalRi;
  if (bits & TIOCM_CD) s |= kSignalDcd;
  *lines = s;
  return ApiRet::Ok;
}

ApiRet SerialPort::TakeLineErrors(uint16_t* errors) {
  *errors = 0;
  serial_icounter_struct ic{};
  if (ioctl(h_, TIOCGICOUNT, &ic) != 0) return ApiRet::Ok;  // no counters: no errors known
  std::lock_guard<std::mutex> l(mu_);
  if (ic.overrun != lastOverrun_) *errors |= kLineOverrun;
  if (ic.parity != lastParity_) *errors |= kLineParityError;
  if (ic.frame != lastFrame_) *errors |= kLineFramingError;
  lastOverrun_ = ic.overrun;
  lastParity_ = ic.parity;
  lastFrame_ = ic.frame;
  return ApiRet::Ok;
}

ApiRet SerialPort::FlushInput() {
  return tcflush(h_, TCIFLUSH) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

ApiRet SerialPort::FlushOutput() {
  return tcflush(h_, TCOFLUSH) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

namespace {

int PollMs(std::chrono::milliseconds t) {
  if (t.count() <= 0) return 0;
  return t.count() > INT32_MAX ? INT32_MAX : static_cast<int>(t.count());
}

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

}  // namespace

ApiRet ReadSerial(Handle h, SerialDevice* dev, void* out, size_t n, size_t* got) {
  SerialSettings s;
  if (!dev || Failed(dev->GetSettings(&s))) return Read(h, out, n, got);
  *got = 0;
  if (h < 0) return ApiRet::InvalidHandle;
  auto* buf = static_cast<uint8_t*>(out);
  const int waitMs = s.readMode == ReadMode::NoWait ? 0 : PollMs(s.readTimeout);
  size_t total = 0;
  while (total < n) {
    const int ready = WaitReadable(h, waitMs);
    if (ready < 0) return ApiRetFromErrno(errno);
    if (ready == 0) break;  // time-out: what came so far is the result
    size_t part = 0;
    const ApiRet r = Read(h, buf + total, n - total, &part);
    if (Failed(r)) {
      *got = total;
      return total ? ApiRet::Ok : r;
    }
    if (part == 0) break;  // end of stream
    total += part;
    if (s.readMode != ReadMode::WaitAll) break;  // the others return what came
  }
  *got = total;
  return ApiRet::Ok;
}

ApiRet WriteSerial(Handle h, SerialDevice* dev, const void* buf, size_t n, size_t* written) {
  // A serial line's write time-out bounds how long a stalled line may block a writer.
  SerialSettings s;
  if (!dev || Failed(dev->GetSettings(&s)) || s.infiniteWrite) return Write(h, buf, n, written);
  return WriteWithin(h, buf, n, written, PollMs(s.writeTimeout));
}

ApiRet FlushSerialInput(Handle h, SerialDevice* dev) {
  if (dev) return dev->FlushInput();
  // Not a serial line: drop whatever is waiting without blocking.
  char buf[4096];
  const int flags = fcntl(h, F_GETFL);
  if (flags < 0) return ApiRet::InvalidHandle;
  for (;;) {
    int avail = 0;
    if (ioctl(h, FIONREAD, &avail) != 0 || avail <= 0) break;
    const size_t want = sizeof buf < static_cast<size_t>(avail) ? sizeof buf : static_cast<size_t>(avail);
    const ssize_t n = ::read(h, buf, want);
    if (n <= 0) break;
  }
  return ApiRet::Ok;
}

}  // namespace telmox
