// SPDX-License-Identifier: MIT
// The requests vdmlink serves, as pure functions: the 18-byte DosLinkMessage taken from
// the request pipe, what it asks for (a key, the cursor, the screen size, nothing), the
// key text of a key request, the 4-byte reply, and the two hexadecimal handle numbers of
// the command line. No I/O here; the server loop (server.h) does the reading and writing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/doslinkmessage.h"

namespace telmox {

inline constexpr size_t kDosRequestSize = sizeof(DosLinkMessage);
inline constexpr size_t kDosReplySize = sizeof(DosLinkReply);

enum class DosAction : uint8_t {
  Nothing,      // a key press, or a command that is none of the three
  DeliverKey,   // command 0 on the key's release packet
  CursorQuery,  // command 1: cursor row and column
  ModeQuery,    // command 2: a word not used, then the screen's columns
};

// The request in bytes[0..n); false unless n is exactly one request.
bool DecodeRequest(const uint8_t* bytes, size_t n, DosLinkMessage* request);
DosAction ActionOf(const DosLinkMessage& request);
// A request with session 0 is carried out, and then the server ends.
inline bool EndsServer(const DosLinkMessage& request) { return request.session == 0; }
// Whether the action writes a reply.
inline bool Replies(DosAction a) {
  return a == DosAction::CursorQuery || a == DosAction::ModeQuery;
}

// The key text of a key packet: ESC ESC for Esc, the character itself for other final
// characters (status exactly 0x40), else ESC and three decimal digits: the scan code, plus
// 256 when the character is 0xE0 (the grey keys).
std::string KeyText(const KeyPacket& key);

// The low 16 bits of the two values, little-endian.
std::array<uint8_t, kDosReplySize> EncodeReply(uint32_t first, uint32_t second);

// A handle number as the command line carries it: hexadecimal, no prefix (upper or lower
// case digits). False for anything else, or a number no descriptor can have.
bool ParseHandleArgument(const char* text, int* handle);

}  // namespace telmox
