// SPDX-License-Identifier: MIT
// Link: the remote link, the one byte channel to the remote terminal (a serial device,
// a named pipe, or a handle inherited from host mode). It owns the two link locks, the
// saved serial block, and the asynchronous writer behind FlushOutput: the screen
// thread hands a whole buffer over and assembles the next while this one is written.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/handle.h"
#include "platform/semaphore.h"
#include "platform/serial.h"

namespace telmox {

inline constexpr size_t kLinkBufferSize = 8192;

class Link {
 public:
  Link() = default;
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // OpenLink: "5" or "%5" adopt an inherited handle; anything else is opened by name.
  bool Open(const std::string& name);
  // CloseLink: waits for the last asynchronous write (at most closeWaitMs), puts the
  // serial block back or disconnects a pipe, and closes a handle opened here.
  void Close();
  // SetLinkWriteTimeout, serial links only.
  void SetWriteTimeout(uint16_t hundredths);
  // LinkCarrier: linkAlive for a pipe, DCD for a serial line.
  bool Carrier();
  // Largest buffer EmitBytes may hand to FlushOutput in one piece.
  size_t ChunkLimit() const { return chunkLimit_; }

  // FlushOutput: takes linkWriteLock, copies count bytes and starts the asynchronous
  // write; the lock is cleared when the write has completed. count <= kLinkBufferSize.
  void FlushOutput(const uint8_t* data, size_t count);
  // A synchronous write by a thread that owns linkWriteLock.
  ApiRet WriteLocked(const void* data, size_t count);
  // Takes linkWriteLock, writes, clears it.
  ApiRet WriteExclusive(const void* data, size_t count);
  // After the end-of-session record nothing more is written to the link.
  void EndOutput() { ended_.store(true); }
  // Reads by a thread that owns linkReadLock (the input reader or a borrower).
  ApiRet Read(void* buf, size_t n, size_t* got);

  Handle handle() const { return handle_.load(); }
  bool isPipe() const { return isPipe_; }
  bool openedHere() const { return openedHere_; }

  RamSem readLock;   // linkReadLock
  RamSem writeLock;  // linkWriteLock
  std::atomic<bool> alive{true};  // linkAlive
  uint32_t closeWaitMs = 60000;   // how long Close waits for pending output

 private:
  void WriterLoop();

  // Read by every thread, cleared by Close while workers still run.
  std::atomic<Handle> handle_{kNoHandle};
  bool isPipe_ = false;
  bool openedHere_ = false;
  DcbInfo savedDcb_;
  size_t chunkLimit_ = kLinkBufferSize;
  std::atomic<bool> ended_{false};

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
