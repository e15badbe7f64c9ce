// SPDX-License-Identifier: MIT
#include "engine/inject.h"

#include <chrono>

namespace telmox {

KeyInjector::KeyInjector(const std::atomic<uint16_t>& dosLinkSession, PacketSink toMonitor,
                         PacketSink toDosLink)
    : dosLinkSession_(dosLinkSession),
      toMonitor_(std::move(toMonitor)),
      toDosLink_(std::move(toDosLink)) {}

// popup_ picks the route. While a pop-up screen runs, keys go to the queue that ReadPopupKey
// drains; otherwise they go to the session.
void KeyInjector::Inject(const KeyPacket& packet, uint16_t size, bool fromLocal) {
  if (popup_.load())
    PopupInject(packet, size, fromLocal);
  else
    MonitorInject(packet, size, fromLocal);
}

// With no DOS session named, or no DOS sink, keys go to the monitor. Otherwise they go to the DOS
// sink under dosLinkMu_, so deliveries from both keyboards never overlap. The size is not used.
void KeyInjector::MonitorInject(const KeyPacket& packet, uint16_t, bool fromLocal) {
  if (dosLinkSession_.load() == 0 || !toDosLink_) {
    if (toMonitor_) toMonitor_(packet, fromLocal);
    return;
  }
  std::lock_guard<std::mutex> l(dosLinkMu_);
  toDosLink_(packet, fromLocal);
}

void KeyInjector::Post(uint8_t c, bool fromLocal) {
  {
    std::lock_guard<std::mutex> l(mu_);
    keys_.push_back(QueuedKey{c, fromLocal});
  }
  cv_.notify_all();
}

// Releases are dropped. An extended key is queued as two bytes, 0 and then its scan code.
void KeyInjector::PopupInject(const KeyPacket& packet, uint16_t, bool fromLocal) {
  if (packet.driverFlags != 0) return;  // releases
  if (packet.keyStatus != kKeyStatusExtended) {
    Post(packet.charCode, fromLocal);
    return;
  }
  Post(0, fromLocal);
  Post(packet.scanCode, fromLocal);
}

// The queue is emptied under mu_ when the mode changes, so keys typed before the switch are never
// read in the new mode.
void KeyInjector::UsePopup(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  keys_.clear();
  popup_.store(on);
}

// When local keys are allowed, the local keyboard is checked on each round, and the wait for
// queued keys lasts at most localPollMs so it gets checked again. A stop request yields ESC and
// false; otherwise the result says whether the key came from the local side.
bool KeyInjector::ReadPopupKey(uint8_t* c, bool localAllowed) {
  for (;;) {
    if (localAllowed && localKeys_) {
      uint8_t ch = 0, status = 0;
      // A local key whose status is 0 or extended is not taken.
      if (localKeys_(&ch, &status) && status != 0 && status != kKeyStatusExtended) {
        *c = ch;
        return true;
      }
    }
    std::unique_lock<std::mutex> l(mu_);
    const auto ready = [this] { return !keys_.empty(); };
    const bool got = localAllowed && localKeys_
                         ? cv_.wait_for(l, stop_, std::chrono::milliseconds(localPollMs), ready)
                         : cv_.wait(l, stop_, ready);
    if (stop_.stop_requested()) {
      *c = 0x1B;
      return false;
    }
    if (got) {
      const QueuedKey k = keys_.front();
      keys_.pop_front();
      *c = k.c;
      return k.fromLocal;
    }
  }
}

}  // namespace telmox
