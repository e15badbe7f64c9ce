// SPDX-License-Identifier: MIT
// KeyInjector: the InjectKey slot and its two injectors. MonitorInjector writes a key
// into the session (or to vdmlink while the DOS keyboard link is on); PopupInjector
// hands remote keys to the service screen waiting in ReadPopupKey, one byte at a time,
// an extended key as 0 then its scan code.
#pragma once
#include <atomic>
#include <functional>

#include "common/keypacket.h"
#include "engine/state.h"

namespace telmox {

class KeyInjector {
 public:
  using PacketSink = std::function<void(const KeyPacket&, bool fromLocal)>;
  // Reads one local key without waiting: true with its character and status.
  using LocalKeyReader = std::function<bool(uint8_t* ch, uint8_t* status)>;

  KeyInjector(EngineState& state, PacketSink toMonitor, PacketSink toDosLink = nullptr);

  // InjectKey: delivers through whichever injector is installed.
  void Inject(const KeyPacket& packet, uint16_t size, bool fromLocal);
  void MonitorInject(const KeyPacket& packet, uint16_t size, bool fromLocal);
  void PopupInject(const KeyPacket& packet, uint16_t size, bool fromLocal);
  // Installs PopupInjector (on) or MonitorInjector (off), under globalLock.
  void UsePopup(bool on);
  bool popupInstalled() const { return popup_.load(); }

  // ReadPopupKey: the key reader of every service screen. True when the key came from
  // the local keyboard.
  bool ReadPopupKey(uint8_t* c, bool localAllowed);
  void SetLocalKeyReader(LocalKeyReader reader) { localKeys_ = std::move(reader); }

  // How long PopupInjector waits for a reader (1000 ms) and ReadPopupKey polls (300 ms).
  uint32_t readerWaitMs = 1000;
  uint32_t pollMs = 300;

 private:
  void Post(uint8_t c, bool fromLocal);

  EngineState& s_;
  PacketSink toMonitor_;
  PacketSink toDosLink_;
  LocalKeyReader localKeys_;
  std::atomic<bool> popup_{false};
  std::atomic<uint8_t> popupKeyChar_{0};
  std::atomic<bool> popupKeyFlag_{false};
};

}  // namespace telmox
