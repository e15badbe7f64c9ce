// SPDX-License-Identifier: MIT
#include "platform/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/serial_termios.h"

namespace telmox {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}
std::map<Handle, std::shared_ptr<SerialDevice>>& Registry() {
  static std::map<Handle, std::shared_ptr<SerialDevice>> devices;
  return devices;
}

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

TermiosSerial::TermiosSerial(Handle h) : h_(h) {
  termios t;
  if (tcgetattr(h_, &t) == 0) {
    original_ = t;
    haveOriginal_ = true;
    // A serial driver hands over every byte unchanged.
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    (void)tcsetattr(h_, TCSANOW, &t);
    if (t.c_cflag & CRTSCTS) {
      dcb_.handshake |= 0x08;
      dcb_.flowReplace = static_cast<uint8_t>((dcb_.flowReplace & 0x3F) | 0x80);
    }
  }
}

TermiosSerial::~TermiosSerial() {
  if (haveOriginal_) (void)tcsetattr(h_, TCSANOW, &original_);
}

ApiRet TermiosSerial::QueryDcb(DcbInfo* dcb) {
  std::lock_guard<std::mutex> l(mu_);
  *dcb = dcb_;
  return ApiRet::Ok;
}

ApiRet TermiosSerial::SetDcb(const DcbInfo& dcb) {
  std::lock_guard<std::mutex> l(mu_);
  termios t;
  if (tcgetattr(h_, &t) != 0) return ApiRetFromErrno(errno);
  const bool ctsOut = dcb.handshake & 0x08;
  const bool rtsHandshake = (dcb.flowReplace & 0xC0) == 0x80;
  if (ctsOut || rtsHandshake)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  if (dcb.flowReplace & 0x01)
    t.c_iflag |= IXON;
  else
    t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  if (dcb.flowReplace & 0x02)
    t.c_iflag |= IXOFF;
  else
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
  t.c_cc[VSTART] = dcb.xonChar;
  t.c_cc[VSTOP] = dcb.xoffChar;
  if (tcsetattr(h_, TCSANOW, &t) != 0) return ApiRetFromErrno(errno);
  dcb_ = dcb;
  return ApiRet::Ok;
}

ApiRet TermiosSerial::SetBitRate(uint32_t bps) {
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

ApiRet TermiosSerial::GetBitRate(uint32_t* bps) {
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

ApiRet TermiosSerial::SetLineControl(uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  if (dataBits < 5 || dataBits > 8 || parity > 4 || (stopBits != 0 && stopBits != 2))
    return ApiRet::InvalidParameter;
  termios t;
  if (tcgetattr(h_, &t) != 0) return ApiRetFromErrno(errno);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= kSizes[dataBits - 5];
  switch (parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  if (tcsetattr(h_, TCSANOW, &t) != 0) return ApiRetFromErrno(errno);
  return ApiRet::Ok;
}

ApiRet TermiosSerial::SetModemControl(uint8_t onMask, uint8_t offMask, uint16_t* commError) {
  int set = 0, clear = 0;
  if (onMask & kModemDtr) set |= TIOCM_DTR;
  if (onMask & kModemRts) set |= TIOCM_RTS;
  if (!(offMask & kModemDtr)) clear |= TIOCM_DTR;
  if (!(offMask & kModemRts)) clear |= TIOCM_RTS;
  // A line without modem control lines (a pty standing in for a serial line) takes
  // the request as a no-op.
  if (set && ioctl(h_, TIOCMBIS, &set) != 0 && errno != ENOTTY && errno != EINVAL)
    return ApiRetFromErrno(errno);
  if (clear && ioctl(h_, TIOCMBIC, &clear) != 0 && errno != ENOTTY && errno != EINVAL)
    return ApiRetFromErrno(errno);
  if (commError) *commError = 0;
  return ApiRet::Ok;
}

ApiRet TermiosSerial::GetModemInput(uint8_t* signals) {
  int bits = 0;
  if (ioctl(h_, TIOCMGET, &bits) != 0) return ApiRetFromErrno(errno);
  uint8_t s = 0;
  if (bits & TIOCM_CTS) s |= kSignalCts;
  if (bits & TIOCM_DSR) s |= kSignalDsr;
  if (bits & TIOCM_RI) s |= kSignalRi;
  if (bits & TIOCM_CD) s |= kSignalDcd;
  *signals = s;
  return ApiRet::Ok;
}

ApiRet TermiosSerial::GetCommError(uint16_t* error) {
  *error = 0;
  serial_icounter_struct ic{};
  if (ioctl(h_, TIOCGICOUNT, &ic) != 0) return ApiRet::Ok;  // no counters: no errors known
  std::lock_guard<std::mutex> l(mu_);
  if (ic.overrun != lastOverrun_) *error |= 0x0002;   // receive hardware overrun
  if (ic.parity != lastParity_) *error |= 0x0004;     // parity error
  if (ic.frame != lastFrame_) *error |= 0x0008;       // framing error
  lastOverrun_ = ic.overrun;
  lastParity_ = ic.parity;
  lastFrame_ = ic.frame;
  return ApiRet::Ok;
}

ApiRet TermiosSerial::FlushInput() {
  return tcflush(h_, TCIFLUSH) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

ApiRet TermiosSerial::FlushOutput() {
  return tcflush(h_, TCOFLUSH) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

std::shared_ptr<SerialDevice> FindSerial(Handle h) {
  std::lock_guard<std::mutex> l(RegistryMutex());
  auto it = Registry().find(h);
  return it == Registry().end() ? nullptr : it->second;
}

SerialDevice* SerialFor(Handle h) {
  if (auto dev = FindSerial(h)) return dev.get();
  if (h < 0 || !isatty(h)) return nullptr;
  auto dev = std::make_shared<TermiosSerial>(h);
  std::lock_guard<std::mutex> l(RegistryMutex());
  auto [it, inserted] = Registry().emplace(h, dev);
  return it->second.get();
}

void RegisterSerial(Handle h, std::shared_ptr<SerialDevice> dev) {
  std::shared_ptr<SerialDevice> old;
  std::lock_guard<std::mutex> l(RegistryMutex());
  auto it = Registry().find(h);
  if (it != Registry().end()) {
    old = std::move(it->second);
    Registry().erase(it);
  }
  if (dev) Registry().emplace(h, std::move(dev));
}

void ForgetSerial(Handle h) { RegisterSerial(h, nullptr); }

ApiRet QueryDcb(Handle h, DcbInfo* dcb) {
  SerialDevice* d = SerialFor(h);
  return d ? d->QueryDcb(dcb) : ApiRet::InvalidFunction;
}
ApiRet SetDcb(Handle h, const DcbInfo& dcb) {
  SerialDevice* d = SerialFor(h);
  return d ? d->SetDcb(dcb) : ApiRet::InvalidFunction;
}
ApiRet GetModemInput(Handle h, uint8_t* signals) {
  SerialDevice* d = SerialFor(h);
  return d ? d->GetModemInput(signals) : ApiRet::InvalidFunction;
}
ApiRet SetModemControl(Handle h, uint8_t onMask, uint8_t offMask) {
  SerialDevice* d = SerialFor(h);
  uint16_t err = 0;
  return d ? d->SetModemControl(onMask, offMask, &err) : ApiRet::InvalidFunction;
}

ApiRet FlushInput(Handle h) {
  if (auto d = FindSerial(h)) return d->FlushInput();
  // Not a serial line: drop whatever is waiting without blocking.
  char buf[4096];
  const int flags = fcntl(h, F_GETFL);
  if (flags < 0) return ApiRet::InvalidHandle;
  for (;;) {
    int avail = 0;
    if (ioctl(h, FIONREAD, &avail) != 0 || avail <= 0) break;
    const ssize_t n = ::read(h, buf, sizeof buf < static_cast<size_t>(avail) ? sizeof buf
                                                                             : static_cast<size_t>(avail));
    if (n <= 0) break;
  }
  return ApiRet::Ok;
}

ApiRet FlushOutput(Handle h) {
  if (auto d = FindSerial(h)) return d->FlushOutput();
  return ApiRet::Ok;
}

}  // namespace telmox
