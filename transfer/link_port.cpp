// SPDX-License-Identifier: MIT
#include "transfer/link_port.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/serial.h"

namespace telmox {

namespace {

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

HandlePort::HandlePort(Handle h, std::function<bool()> carrier, SerialDevice* serial,
                       Clock& clock)
    : h_(h),
      terminal_(::isatty(h) != 0),
      carrier_(std::move(carrier)),
      serial_(serial),
      clock_(clock),
      buf_(1 << 18) {}

PortRead HandlePort::Fill(uint32_t timeoutMs) {
  pollfd p{h_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(timeoutMs));
  if (r < 0) return errno == EINTR ? PortRead::Timeout : PortRead::Closed;
  if (r == 0) return PortRead::Timeout;
  if (pos_ == end_) pos_ = end_ = 0;
  size_t room = buf_.size() - end_;
  int avail = 0;
  // A terminal is asked only for what is waiting, so a read in its "wait for all"
  // mode returns at once; a socket read returns what is there anyway.
  if (terminal_) {
    if (::ioctl(h_, FIONREAD, &avail) == 0 && avail > 0 && static_cast<size_t>(avail) < room)
      room = static_cast<size_t>(avail);
    else if (avail <= 0)
      room = 1;  // readable but nothing counted: end of stream or an error
  }
  size_t got = 0;
  ApiRet rc = ReadSerial(h_, serial_, buf_.data() + end_, room, &got);
  if (Failed(rc) || got == 0) return PortRead::Closed;
  end_ += got;
  return PortRead::Ok;
}

PortRead HandlePort::Read(uint8_t* buf, size_t n, uint32_t timeoutMs, size_t* got) {
  *got = 0;
  uint64_t deadline = SteadyMs() + timeoutMs;
  for (;;) {
    size_t take = std::min(n - *got, end_ - pos_);
    std::memcpy(buf + *got, buf_.data() + pos_, take);
    pos_ += take;
    *got += take;
    if (*got == n) return PortRead::Ok;
    uint64_t now = SteadyMs();
    uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    PortRead r = Fill(left);
    if (r != PortRead::Ok) return r;
  }
}

bool HandlePort::Write(const uint8_t* buf, size_t n) {
  size_t written = 0;
  return !Failed(WriteSerial(h_, serial_, buf, n, &written)) && written == n;
}

void HandlePort::FlushInput() {
  pos_ = end_ = 0;
  int avail = 0;
  // Flushing is asked for before every block; skip the request when nothing waits.
  if (::ioctl(h_, FIONREAD, &avail) == 0 && avail == 0) return;
  (void)FlushSerialInput(h_, serial_);
}

bool HandlePort::Carrier() {
  if (carrier_) return carrier_();
  uint8_t lines = 0;
  if (!serial_ || Failed(serial_->ReadModemLines(&lines))) return true;
  return (lines & kSignalDcd) != 0;
}

void HandlePort::Settle(uint32_t us) {
  if (terminal_ && us > 0) clock_.SleepMicros(us);
}

}  // namespace telmox
