// SPDX-License-Identifier: MIT
// The remote link, the one byte channel to the caller's terminal. RemoteLink is what the
// session's threads use of it (waiting for input, reading, writing under the link
// locks); Link is the real one over a serial device, a Unix socket, or a handle
// inherited from host mode. Link owns a serial line's device (a SerialPort), the settings
// it found there, and the asynchronous writer behind FlushOutput: the screen thread hands
// a whole buffer over and assembles the next while this one is written.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/linklock.h"
#include "platform/handle.h"
#include "platform/serial.h"
#include "platform/wakeup.h"

namespace telmox {

inline constexpr size_t kLinkBufferSize = 8192;

enum class LinkWait : uint8_t {
  Input,    // bytes are waiting
  Timeout,  // nothing came in time
  Stopped,  // the waiting thread was asked to stop
  Gone,     // the caller's side is closed or the line failed
};

class RemoteLink {
 public:
  virtual ~RemoteLink() = default;

  // A Unix-socket link (binary screen records and the end-of-session record exist only there).
  virtual bool isPipe() const = 0;
  // The descriptor, for a transfer or a borrower that takes the whole link over.
  virtual Handle handle() const = 0;
  // The caller is still there: the socket is open, or DCD is up on a serial line.
  virtual bool Carrier() = 0;
  // Waits up to timeoutMs (-1: no limit) until input is waiting, the link is gone, or
  // stop is requested.
  virtual LinkWait WaitInput(int timeoutMs, std::stop_token stop) = 0;
  // Reads what is waiting (after WaitInput said Input), up to n bytes. The caller owns
  // readLock. got 0 with Ok means the caller's side has closed.
  virtual ApiRet Read(void* buf, size_t n, size_t* got) = 0;
  // Takes writeLock, hands count bytes to the writer; the lock is released when they
  // are written. count <= ChunkLimit().
  virtual void FlushOutput(const uint8_t* data, size_t count) = 0;
  // A synchronous write by a thread that owns writeLock.
  virtual ApiRet WriteLocked(const void* data, size_t count) = 0;
  // Largest buffer the screen may hand to FlushOutput in one piece.
  virtual size_t ChunkLimit() const = 0;
  // The serial line behind the link, for a transfer that takes it over; null for a socket.
  virtual std::shared_ptr<SerialDevice> SerialLine() const { return nullptr; }

  LinkLock readLock;
  LinkLock writeLock;
  std::atomic<bool> alive{true};  // false once the caller's side of a socket closed
};

class Link : public RemoteLink {
 public:
  Link() = default;
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // "5" or "%5" adopt an inherited handle; anything else is opened by name.
  bool Open(const std::string& name);
  // Why the last Open failed, for the user: the Linux name and the reason.
  const std::string& OpenProblem() const { return openProblem_; }
  // Waits for the last asynchronous write (at most closeWaitMs), puts a serial line's
  // settings back or disconnects a pipe, and closes a handle opened here.
  void Close();
  // Bounds how long a write may wait for a stalled serial line (0: it gives up at
  // once); sockets are left alone.
  void SetWriteTimeout(uint32_t ms);
  bool Carrier() override;
  size_t ChunkLimit() const override { return chunkLimit_; }
  void FlushOutput(const uint8_t* data, size_t count) override;
  ApiRet WriteLocked(const void* data, size_t count) override;
  LinkWait WaitInput(int timeoutMs, std::stop_token stop) override;
  ApiRet Read(void* buf, size_t n, size_t* got) override;
  Handle handle() const override { return handle_.load(); }
  bool isPipe() const override { return isPipe_; }

  // Takes writeLock, writes, releases it.
  ApiRet WriteExclusive(const void* data, size_t count);
  // After the end-of-session record nothing more is written to the link.
  void EndOutput() { ended_.store(true); }
  bool openedHere() const { return openedHere_; }
  // The device the next Open uses for a serial line instead of a SerialPort of its own
  // (tests hand in fakes); a device whose settings cannot be read makes a socket link.
  void UseSerialDevice(std::shared_ptr<SerialDevice> dev) { given_ = std::move(dev); }
  // The serial line's device while the link is open; null for a socket.
  std::shared_ptr<SerialDevice> Serial() const;
  std::shared_ptr<SerialDevice> SerialLine() const override { return Serial(); }

  uint32_t closeWaitMs = 60000;   // how long Close waits for pending output

 private:
  std::string openProblem_;
  void WriterLoop();

  // Read by every thread, cleared by Close while workers still run.
  std::atomic<Handle> handle_{kNoHandle};
  bool isPipe_ = false;
  bool openedHere_ = false;
  SerialSettings savedSettings_;
  std::shared_ptr<SerialDevice> given_;
  mutable std::mutex serialMu_;
  std::shared_ptr<SerialDevice> serial_;  // guarded by serialMu_: the writer uses it too
  size_t chunkLimit_ = kLinkBufferSize;
  std::atomic<bool> ended_{false};
  WakeEvent wake_;  // wakes WaitInput when its thread is asked to stop

  std::mutex mu_;
  std::condition_variable cv_;
  uint8_t transmit_[kLinkBufferSize];
  size_t pending_ = 0;  // bytes in transmit_ waiting for the writer; guarded by mu_
  bool stop_ = false;
  std::thread writer_;
};

// Parses "5" or "%5" into a handle number; false for anything else ("%x" included).
// kind: 0 not a number form, 1 a valid number form, -1 an invalid "%" form.
int ParseHandleName(const std::string& name, Handle* out);

}  // namespace telmox
