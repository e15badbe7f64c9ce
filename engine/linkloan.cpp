// SPDX-License-Identifier: MIT
#include "engine/linkloan.h"

#include <unistd.h>

#include "platform/pipe.h"

namespace telmox {

std::string LinkLoanPipeName(uint32_t session) { return "\\PIPE\\KVT" + std::to_string(session); }

LinkLoan::~LinkLoan() {
  if (pipe_ != kNoHandle) (void)Close(pipe_);
}

bool LinkLoan::Create(const std::string& pipeName) {
  path_ = PipeSocketPath(pipeName);
  return !Failed(MakeNmPipe(pipeName, false, &pipe_));
}

void LinkLoan::Unlink() {
  // The thread may still wait for a client on the handle; only the name goes.
  if (!path_.empty()) ::unlink(path_.c_str());
}

void LinkLoan::Run() {
  if (pipe_ == kNoHandle) return;
  for (;;) ServeOne();
}

void LinkLoan::ServeOne() {
  if (Failed(ConnectNmPipe(pipe_))) return;  // retried at once by the caller
  uint8_t req[2];
  size_t got = 0, total = 0;
  while (total < 2) {
    if (Failed(Read(pipe_, req + total, 2 - total, &got)) || got == 0) break;
    total += got;
  }
  if (total == 2) Handle16(static_cast<uint16_t>(req[0] | (req[1] << 8)));
  (void)DisConnectNmPipe(pipe_);
}

void LinkLoan::Handle16(uint16_t request) {
  if (request == 0xFFFF) {
    if (s_.allowTaskSwitch.load()) {
      GlobalLockGuard g(s_.globalLock);
      s_.screen.screenMode.store(s_.screen.screenMode.load() == ScreenLogical ? ScreenPhysical : ScreenLogical);
    }
    return;
  }
  if (request == static_cast<uint16_t>(s_.link.handle())) {
    if (loanActive_.load()) {  // asked twice: the locks are already ours
      const uint8_t ok = 0;
      size_t w;
      (void)Write(pipe_, &ok, 1, &w);
      return;
    }
    (void)s_.link.readLock.Request(kWaitForever);
    (void)s_.link.writeLock.Request(kWaitForever);
    loanActive_.store(true);
    (void)BufReset(s_.link.handle());
    const uint8_t ok = 0;
    size_t w;
    (void)Write(pipe_, &ok, 1, &w);
    (void)BufReset(pipe_);
    return;
  }
  s_.screen.forceUpdate.store(true);
  if (loanActive_.exchange(false)) {
    s_.link.readLock.Clear();
    s_.link.writeLock.Clear();
  }
}

}  // namespace telmox
