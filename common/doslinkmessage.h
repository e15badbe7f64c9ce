// SPDX-License-Identifier: MIT
// DosLinkMessage: the 18-byte request the engine writes to vdmlink (session word, key
// packet, command). Replies are two 16-bit words and come for the two queries only.
#pragma once
#include <cstdint>
#include "common/keypacket.h"

namespace telmox {

#pragma pack(push, 1)
struct DosLinkMessage {
  uint16_t session = 0;  // 0 stops vdmlink
  KeyPacket key;         // meaningful for kDosDeliverKey only
  uint16_t command = 0;
};
struct DosLinkReply {
  uint16_t first = 0;
  uint16_t second = 0;
};
#pragma pack(pop)
static_assert(sizeof(DosLinkMessage) == 18, "DosLinkMessage is 18 bytes on the wire");
static_assert(sizeof(DosLinkReply) == 4, "replies are 4 bytes");

inline constexpr uint16_t kDosDeliverKey = 0;
inline constexpr uint16_t kDosCursorQuery = 1;
inline constexpr uint16_t kDosModeQuery = 2;

}  // namespace telmox
