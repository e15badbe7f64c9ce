// SPDX-License-Identifier: MIT
// PrinterDevice: the printer of a session, a FIFO its programs write print data to.
// A writer opening the FIFO starts a job, the data comes in pieces of up to 128 bytes,
// and the last writer closing it ends the job; then the next job is waited for. The
// device takes data only as fast as Next is called, so a writer waits while the reader
// does. It is not the printer itself: where the data goes is decided above.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/apiret.h"
#include "platform/wakeup.h"

namespace telmox {

enum class PrinterEventKind : uint8_t { JobOpened, Data, JobClosed };

struct PrinterEvent {
  PrinterEventKind kind = PrinterEventKind::JobOpened;
  size_t size = 0;  // Data: bytes in data
  uint8_t data[128];
};

// Where the printer thread takes its events from (the device, or a fake in tests).
class PrinterSource {
 public:
  virtual ~PrinterSource() = default;
  // Waits for the next event; Interrupted when stop is requested first.
  virtual ApiRet Next(PrinterEvent* event, std::stop_token stop) = 0;
  // A job has started or print data is waiting, whether Next has seen it yet or not.
  // Safe from any thread.
  virtual bool Pending() { return false; }
};

enum class [[nodiscard]] PrinterDeviceResult : uint8_t {
  Ok,
  NotAFifo,      // the path names something else (a file, a directory, a device)
  CannotCreate,  // nothing there, and no FIFO could be made
  CannotOpen,
};

const char* PrinterDeviceResultName(PrinterDeviceResult r);

class PrinterDevice : public PrinterSource {
 public:
  PrinterDevice() = default;
  ~PrinterDevice() override { Close(); }
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  // Makes path a FIFO readable and writable by its owner only when nothing is there,
  // refuses anything that is not a FIFO, and opens it for reading.
  PrinterDeviceResult Open(const std::string& path);
  void Close();
  bool isOpen() const { return fd_ >= 0; }

  ApiRet Next(PrinterEvent* event, std::stop_token stop) override;
  bool Pending() override;

  // While a job runs whose writer came before the current read end was opened, its
  // close may not wake poll on every kernel; the job is then looked at this often (ms).
  int blindLookMs = 200;

 private:
  ApiRet Reopen();
  ApiRet WaitReadable(int timeoutMs, std::stop_token stop);

  std::string path_;
  std::mutex fdMu_;  // the read end changes under it; Pending looks at it from elsewhere
  int fd_ = -1;
  std::atomic<bool> inJob_{false};
  bool needReopen_ = false;
  std::atomic<bool> writerWaiting_{false};  // a writer was there when the read end was opened
  bool hupBlind_ = false;                   // see blindLookMs
  uint8_t carry_[128];                      // data found when the read end was opened
  std::atomic<size_t> carried_{0};
  WakeEvent wake_;
};

}  // namespace telmox
