// SPDX-License-Identifier: MIT
// Printer redirection: PrinterThread takes the session's print jobs from the printer
// device and sends them to the caller as printer packets, one at a time: each packet
// goes out under the link's write lock, and the next is taken only once the caller has
// accepted it (ESC ACK); ESC NAK sends the same packet again. Until the caller answers no
// more print data is taken, so the printing program waits. PrinterAnswer hands the
// answers from the input thread over. In mode 3 every job also goes to the local printer.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

#include "common/printerpacket.h"
#include "engine/link.h"
#include "engine/params.h"
#include "platform/clock.h"
#include "platform/localprinter.h"
#include "platform/printerdevice.h"

namespace telmox {

// Remote printing runs only with a device named and mode 2 (remote) or 3 (both).
inline bool RemotePrintingOn(const SessionParams& p) {
  return !p.printerDevice.empty() && (p.printerMode == 2 || p.printerMode == 3);
}

// The packet that carries one event of the printer device.
PrinterPacket PacketFor(const PrinterEvent& event);

// The caller's answer to the packet in flight.
class PrinterAnswer {
 public:
  enum class Result : uint8_t { Accepted, Rejected, Stopped };

  // Called before a packet goes out: an answer that comes from now on is its answer.
  void Expect();
  // The input thread decoded ESC ACK (accepted) or ESC NAK; dropped when no packet waits.
  void Post(bool accepted);
  // Waits for the answer to the expected packet, or for stop.
  Result Wait(std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool expecting_ = false;
  std::optional<bool> answer_;
};

// What the printer thread works with.
struct PrinterParts {
  RemoteLink& link;
  PrinterSource& source;
  PrinterAnswer& answer;
  Clock& clock;
  LocalPrinter* local = nullptr;  // mode 3: the local copy of every job
};

class PrinterThread {
 public:
  explicit PrinterThread(PrinterParts parts) : p_(parts) {}

  // The thread body: until stop is requested.
  void Run(std::stop_token stop);

  // Waits until no job is in progress and no print data waits in the device. Gives up
  // (false) when the caller has accepted nothing for quietMs, or after totalMs in all:
  // the end of a session lets a job that is still going out finish, but never waits for
  // a caller who does not answer.
  bool WaitIdle(uint32_t quietMs, uint32_t totalMs);

  uint32_t retryMs = 1000;  // pause after a failed read of the device

 private:
  bool Send(const PrinterPacket& packet, std::stop_token stop);
  void CopyLocally(const PrinterEvent& event);
  void SetBusy(bool busy);

  PrinterParts p_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;          // a job is open or its last packet not yet accepted
  uint64_t accepted_ = 0;      // packets the caller has accepted so far
};

}  // namespace telmox
