// SPDX-License-Identifier: MIT
#include "engine/inject.h"

namespace telmox {

KeyInjector::KeyInjector(EngineState& state, PacketSink toMonitor, PacketSink toDosLink)
    : s_(state), toMonitor_(std::move(toMonitor)), toDosLink_(std::move(toDosLink)) {}

void KeyInjector::Inject(const KeyPacket& packet, uint16_t size, bool fromLocal) {
  if (popup_.load())
    PopupInject(packet, size, fromLocal);
  else
    MonitorInject(packet, size, fromLocal);
}

void KeyInjector::MonitorInject(const KeyPacket& packet, uint16_t, bool fromLocal) {
  if (s_.dosLinkSession.load() == 0 || !toDosLink_) {
    if (toMonitor_) toMonitor_(packet, fromLocal);
    return;
  }
  (void)s_.dosLinkWriteLock.Request(kWaitForever);
  toDosLink_(packet, fromLocal);
  s_.dosLinkWriteLock.Clear();
}

void KeyInjector::Post(uint8_t c, bool fromLocal) {
  (void)s_.popupReaderReady.Request(readerWaitMs);  // a time-out is ignored
  popupKeyChar_.store(c);
  popupKeyFlag_.store(fromLocal);
  s_.popupKeyPosted.Clear();
}

void KeyInjector::PopupInject(const KeyPacket& packet, uint16_t, bool fromLocal) {
  if (packet.driverFlags != 0) return;  // releases
  if (packet.keyStatus != kKeyStatusExtended) {
    Post(packet.charCode, fromLocal);
    return;
  }
  Post(0, fromLocal);
  Post(packet.scanCode, fromLocal);
}

void KeyInjector::UsePopup(bool on) {
  GlobalLockGuard g(s_.globalLock);
  popup_.store(on);
}

bool KeyInjector::ReadPopupKey(uint8_t* c, bool localAllowed) {
  for (;;) {
    if (localAllowed && localKeys_) {
      uint8_t ch = 0, status = 0;
      if (localKeys_(&ch, &status) && status != 0 && status != kKeyStatusExtended) {
        *c = ch;
        return true;
      }
    }
    s_.popupKeyPosted.Set();
    s_.popupReaderReady.Clear();
    if (s_.popupKeyPosted.Wait(pollMs) == ApiRet::Ok) {
      *c = popupKeyChar_.load();
      return popupKeyFlag_.load();
    }
  }
}

}  // namespace telmox
