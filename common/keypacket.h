// SPDX-License-Identifier: MIT
// KeyPacket: the 14-byte keyboard-monitor character packet. The remote input decoder
// builds them, the key injector writes them into the session, and vdmlink receives them
// inside a DosLinkMessage. Byte-packed, little-endian (the build targets little-endian).
#pragma once
#include <cstdint>

namespace telmox {

#pragma pack(push, 1)
struct KeyPacket {
  uint16_t monitorFlags = 0;  // 0 for keys; 4 = flush
  uint8_t charCode = 0;       // 0 or 0xE0 for extended keys
  uint8_t scanCode = 0;
  uint8_t keyStatus = 0;      // 0x40 final character, 0x42 final with extended code
  uint8_t nlsShift = 0;
  uint16_t shiftState = 0;    // 0x0001 right Shift, 0x0104 Ctrl, 0x0208 Alt
  uint32_t timeMs = 0;        // millisecond counter when decoded
  uint16_t driverFlags = 0;   // 0 press, 0x40 release
};
#pragma pack(pop)
static_assert(sizeof(KeyPacket) == 14, "KeyPacket is 14 bytes on the wire");

inline constexpr uint16_t kMonitorFlush = 4;
inline constexpr uint8_t kKeyStatusFinal = 0x40;
inline constexpr uint8_t kKeyStatusExtended = 0x42;
inline constexpr uint16_t kShiftRight = 0x0001;
inline constexpr uint16_t kShiftCtrl = 0x0104;
inline constexpr uint16_t kShiftAlt = 0x0208;
inline constexpr uint16_t kDriverRelease = 0x40;

}  // namespace telmox
