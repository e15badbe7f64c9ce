// SPDX-License-Identifier: MIT
#include "engine/printer.h"

#include <algorithm>
#include <chrono>

namespace telmox {

// Only Data events carry a payload. Job open and close become packets without data.
PrinterPacket PacketFor(const PrinterEvent& event) {
  switch (event.kind) {
    case PrinterEventKind::JobOpened: return MakePrinterPacket(PrinterPacketType::JobOpened);
    case PrinterEventKind::JobClosed: return MakePrinterPacket(PrinterPacketType::JobClosed);
    case PrinterEventKind::Data: break;
  }
  return MakePrinterPacket(PrinterPacketType::Data, event.data, event.size);
}

// Clears any earlier answer, so only an answer that comes after this call belongs to the next
// packet.
void PrinterAnswer::Expect() {
  std::lock_guard<std::mutex> l(mu_);
  expecting_ = true;
  answer_.reset();
}

void PrinterAnswer::Post(bool accepted) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The first answer wins. Answers that arrive while nothing is expected, or while an answer is
    // still waiting, are dropped.
    if (!expecting_ || answer_) return;
    answer_ = accepted;
  }
  cv_.notify_all();
}

PrinterAnswer::Result PrinterAnswer::Wait(std::stop_token stop) {
  std::unique_lock<std::mutex> l(mu_);
  // On stop, expecting_ stays set and no answer is taken.
  if (!cv_.wait(l, stop, [this] { return answer_.has_value(); })) return Result::Stopped;
  const bool accepted = *answer_;
  // Consuming the answer and clearing expecting_ makes a late duplicate ACK or NAK a no-op.
  answer_.reset();
  expecting_ = false;
  return accepted ? Result::Accepted : Result::Rejected;
}

void PrinterThread::SetBusy(bool busy) {
  {
    std::lock_guard<std::mutex> l(mu_);
    busy_ = busy;
  }
  cv_.notify_all();
}

void PrinterThread::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    PrinterEvent event;
    const ApiRet r = p_.source.Next(&event, stop);
    // Checked before anything else, so an event read while stopping is neither printed nor sent.
    if (stop.stop_requested()) return;
    if (Failed(r)) {
      (void)p_.clock.SleepUnlessStopped(retryMs, stop);
      continue;
    }
    // busy_ is cleared only after the JobClosed packet is accepted. A stop during Send returns
    // with busy_ still set.
    if (event.kind == PrinterEventKind::JobOpened) SetBusy(true);
    CopyLocally(event);
    if (!Send(PacketFor(event), stop)) return;
    if (event.kind == PrinterEventKind::JobClosed) SetBusy(false);
  }
}

void PrinterThread::CopyLocally(const PrinterEvent& event) {
  if (!p_.local) return;
  switch (event.kind) {
    case PrinterEventKind::JobOpened: (void)p_.local->BeginJob(); break;
    case PrinterEventKind::Data: (void)p_.local->Write(event.data, event.size); break;
    case PrinterEventKind::JobClosed: (void)p_.local->EndJob(); break;
  }
}

bool PrinterThread::Send(const PrinterPacket& packet, std::stop_token stop) {
  for (;;) {
    // Whole packets only: no screen byte falls inside one.
    if (!p_.link.writeLock.Lock(stop)) return false;
    p_.answer.Expect();
    (void)p_.link.WriteLocked(packet.data(), packet.size());  // a lost packet is NAKed
    p_.link.writeLock.Unlock();
    switch (p_.answer.Wait(stop)) {
      case PrinterAnswer::Result::Accepted: {
        {
          std::lock_guard<std::mutex> l(mu_);
          ++accepted_;
        }
        cv_.notify_all();
        return true;
      }
      // A NAK sends the same packet again, with no limit on retries.
      case PrinterAnswer::Result::Rejected: continue;
      case PrinterAnswer::Result::Stopped: return false;
    }
  }
}

// The source does not notify cv_, so the loop wakes at least every 10 ms to check Pending.
// Example: with quietMs 2000 and totalMs 10000, each newly accepted packet moves the deadline to
// now+2000, but never past 10000 ms from the start.
bool PrinterThread::WaitIdle(uint32_t quietMs, uint32_t totalMs) {
  using Steady = std::chrono::steady_clock;
  // Data the thread has not taken yet is looked for this often (it takes it at once,
  // unless the caller has stopped answering).
  constexpr auto kLook = std::chrono::milliseconds(10);
  const Steady::time_point end = Steady::now() + std::chrono::milliseconds(totalMs);
  Steady::time_point quietEnd = std::min(end, Steady::now() + std::chrono::milliseconds(quietMs));
  std::unique_lock<std::mutex> l(mu_);
  uint64_t seen = accepted_;
  for (;;) {
    if (!busy_ && !p_.source.Pending()) return true;
    const Steady::time_point now = Steady::now();
    if (accepted_ != seen) {
      seen = accepted_;
      quietEnd = std::min(end, now + std::chrono::milliseconds(quietMs));
    } else if (now >= quietEnd) {
      return false;
    }
    cv_.wait_until(l, std::min(quietEnd, now + kLook));
  }
}

}  // namespace telmox
