// SPDX-License-Identifier: MIT
// ScreenPacket: the binary-mode screen record header on the link (0x01, cursor row,
// cursor column, byte count), followed by the cells. Row and column 0xFFFF with count 0
// marks the end of a session; netrelay watches for it.
#pragma once
#include <cstdint>

namespace telmox {

#pragma pack(push, 1)
struct ScreenPacket {
  uint8_t tag = 0x01;
  uint16_t cursorRow = 0;
  uint16_t cursorCol = 0;
  uint16_t count = 0;  // cell bytes that follow; 0 = cursor only
};
#pragma pack(pop)
static_assert(sizeof(ScreenPacket) == 7, "ScreenPacket header is 7 bytes on the wire");

// The seven bytes that end a session on a pipe link.
inline constexpr uint8_t kEndOfSession[7] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};

}  // namespace telmox
