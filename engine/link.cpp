// SPDX-License-Identifier: MIT
#include "engine/link.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/serial_port.h"

namespace telmox {
namespace {

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int ParseHandleName(const std::string& name, Handle* out) {
  if (AllDigits(name)) {
    *out = std::stoi(name);
    return 1;
  }
  if (!name.empty() && name[0] == '%') {
    if (!AllDigits(name.substr(1))) return -1;
    *out = std::stoi(name.substr(1));
    return 1;
  }
  return 0;
}

Link::~Link() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool Link::Open(const std::string& name) {
  isPipe_ = false;
  openedHere_ = false;
  openProblem_.clear();
  Handle h = kNoHandle;
  const int form = ParseHandleName(name, &h);
  if (form < 0) {
    openProblem_ = name + ": not a device, pipe or handle number";
    return false;
  }
  if (form > 0) {
    // An adopted handle must really be open: a number that names nothing is refused.
    if (!IsOpenHandle(h)) {
      openProblem_ = name + ": no such open descriptor";
      return false;
    }
  } else {
    if (const ApiRet r = OpenObject(name, Access::ReadWrite, Share::DenyReadWrite,
                                    OpenAction::OpenExisting, true, &h);
        Failed(r)) {
      const int err = errno;
      openProblem_ = LinuxNameOf(name) + ": " +
                     (r == ApiRet::SharingViolation ? std::string("in use by another program")
                     : err != 0 ? std::string(std::strerror(err))
                                : std::string("cannot be opened"));
      return false;
    }
    openedHere_ = true;
  }
  handle_ = h;
  // The session passes the link to its own program only (a borrower uses it); other
  // programs of this process never see it.
  (void)SetInherit(handle_, false);

  // A tty is a serial line and gets a SerialPort of its own; the descriptor stays the
  // link's (Close closes it only if it was opened here).
  std::shared_ptr<SerialDevice> dev = given_;
  if (!dev) dev = SerialPort::Open(h, false);
  SerialSettings settings;
  if (!dev || Failed(dev->GetSettings(&settings))) {
    isPipe_ = true;
    const size_t pipeBuf = SocketSendBufferSize(handle_);
    chunkLimit_ = (pipeBuf && pipeBuf < kLinkBufferSize) ? pipeBuf : kLinkBufferSize;
    return true;
  }
  savedSettings_ = settings;
  // Screen output waits for a slow line as long as it takes; reads return what came.
  settings.infiniteWrite = true;
  settings.readTimeout = std::chrono::seconds(1);
  settings.readMode = ReadMode::WaitSomething;
  if (Failed(dev->SetSettings(settings))) {
    openProblem_ = LinuxNameOf(name) + ": the line's settings cannot be set";
    dev.reset();  // a port puts the tty's settings back before the descriptor goes
    if (openedHere_) (void)telmox::Close(handle_);
    handle_ = kNoHandle;
    return false;
  }
  {
    std::lock_guard<std::mutex> l(serialMu_);
    serial_ = std::move(dev);
  }
  chunkLimit_ = kLinkBufferSize;
  return true;
}

void Link::Close() {
  const Handle h = handle_.load();
  if (h == kNoHandle) return;
  (void)writeLock.WaitFree(closeWaitMs);
  // The caller sees the end although the session's programs may still hold the socket.
  std::shared_ptr<SerialDevice> dev;
  {
    std::lock_guard<std::mutex> l(serialMu_);
    dev = std::move(serial_);
  }
  if (isPipe_)
    (void)ShutdownSocket(h);
  else if (dev)
    (void)dev->SetSettings(savedSettings_);
  handle_.store(kNoHandle);
  dev.reset();  // a port puts the tty's settings back before the descriptor goes
  if (openedHere_) (void)telmox::Close(h);
}

void Link::SetWriteTimeout(uint32_t ms) {
  const Handle h = handle_.load();
  if (isPipe_ || h == kNoHandle) return;
  const std::shared_ptr<SerialDevice> dev = Serial();
  SerialSettings settings;
  if (!dev || Failed(dev->GetSettings(&settings))) return;
  settings.writeTimeout = std::chrono::milliseconds(ms);
  settings.infiniteWrite = false;
  (void)dev->SetSettings(settings);
}

bool Link::Carrier() {
  if (isPipe_) return alive.load();
  uint8_t lines = 0;
  // A line whose modem lines cannot be read (a pty standing in for a serial line) has no
  // carrier to lose: it counts as present.
  const std::shared_ptr<SerialDevice> dev = Serial();
  if (!dev || Failed(dev->ReadModemLines(&lines))) return true;
  return lines & kSignalDcd;
}

void Link::FlushOutput(const uint8_t* data, size_t count) {
  if (count == 0 || ended_.load()) return;
  if (count > kLinkBufferSize) count = kLinkBufferSize;
  if (!writeLock.Lock()) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    std::memcpy(transmit_, data, count);
    pending_ = count;
    if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
  }
  cv_.notify_all();
}

void Link::WriterLoop() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [this] { return stop_ || pending_ > 0; });
    if (pending_ == 0 && stop_) return;
    const size_t n = pending_;
    l.unlock();
    size_t written = 0;
    (void)WriteSerial(handle_.load(), Serial().get(), transmit_, n, &written);
    l.lock();
    pending_ = 0;
    writeLock.Unlock();  // the write has completed
  }
}

ApiRet Link::WriteLocked(const void* data, size_t count) {
  if (ended_.load()) return ApiRet::Ok;
  size_t written = 0;
  return WriteSerial(handle_.load(), Serial().get(), data, count, &written);
}

ApiRet Link::WriteExclusive(const void* data, size_t count) {
  writeLock.Lock();
  const ApiRet r = WriteLocked(data, count);
  writeLock.Unlock();
  return r;
}

LinkWait Link::WaitInput(int timeoutMs, std::stop_token stop) {
  const Handle h = handle_.load();
  if (h == kNoHandle) return LinkWait::Gone;
  std::stop_callback wakeOnStop(stop, [this] { wake_.Signal(); });
  pollfd fds[2] = {{h, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  for (;;) {
    if (stop.stop_requested()) {
      wake_.Drain();
      return LinkWait::Stopped;
    }
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LinkWait::Gone;
    if (r == 0) return LinkWait::Timeout;
    if (fds[1].revents) {
      wake_.Drain();
      if (stop.stop_requested()) return LinkWait::Stopped;
      continue;
    }
    if (fds[0].revents & POLLIN) return LinkWait::Input;
    return LinkWait::Gone;  // POLLHUP, POLLERR or POLLNVAL with nothing left to read
  }
}

ApiRet Link::Read(void* buf, size_t n, size_t* got) {
  return ReadSerial(handle_.load(), Serial().get(), buf, n, got);
}

std::shared_ptr<SerialDevice> Link::Serial() const {
  std::lock_guard<std::mutex> l(serialMu_);
  return serial_;
}

}  // namespace telmox
