// SPDX-License-Identifier: MIT
// KeyInjector: where a key goes. Normally into the session (or to vdmlink while the DOS
// keyboard link is on); while a service screen is up, the caller's keys are queued for
// it one byte at a time, an extended key as 0 then its scan code, releases dropped.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "common/keypacket.h"

namespace telmox {

class KeyInjector {
 public:
  using PacketSink = std::function<void(const KeyPacket&, bool fromLocal)>;
  // Reads one local key without waiting: true with its character and status.
  using LocalKeyReader = std::function<bool(uint8_t* ch, uint8_t* status)>;

  // dosLinkSession: non-zero while keys go to the DOS keyboard link.
  KeyInjector(const std::atomic<uint16_t>& dosLinkSession, PacketSink toMonitor,
              PacketSink toDosLink = nullptr);

  // Delivers to the service screen while one is up, else to the session.
  void Inject(const KeyPacket& packet, uint16_t size, bool fromLocal);
  void MonitorInject(const KeyPacket& packet, uint16_t size, bool fromLocal);
  void PopupInject(const KeyPacket& packet, uint16_t size, bool fromLocal);
  // A service screen takes the caller's keys (on) or gives them back (off); keys queued
  // and not read are dropped either way.
  void UsePopup(bool on);
  bool popupInstalled() const { return popup_.load(); }

  // The key reader of every service screen: waits for the next key byte. True when the
  // key came from the local keyboard. When stop is requested it gives Esc, so the
  // screen unwinds; stopped() then says so.
  bool ReadPopupKey(uint8_t* c, bool localAllowed);
  void SetStop(std::stop_token stop) { stop_ = stop; }
  bool stopped() const { return stop_.stop_requested(); }
  void SetLocalKeyReader(LocalKeyReader reader) { localKeys_ = std::move(reader); }

  // How often ReadPopupKey looks at the local keyboard when local keys are allowed.
  uint32_t localPollMs = 300;

 private:
  struct QueuedKey {
    uint8_t c;
    bool fromLocal;
  };
  void Post(uint8_t c, bool fromLocal);

  const std::atomic<uint16_t>& dosLinkSession_;
  PacketSink toMonitor_;
  PacketSink toDosLink_;
  LocalKeyReader localKeys_;
  std::mutex dosLinkMu_;  // one key at a time to the DOS link
  std::atomic<bool> popup_{false};
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<QueuedKey> keys_;
  std::stop_token stop_;
};

}  // namespace telmox
