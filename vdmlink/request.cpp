// SPDX-License-Identifier: MIT
#include "vdmlink/request.h"

#include <climits>
#include <cstdio>

#include "common/bytes.h"

namespace telmox {

// Fields are read at fixed little-endian offsets into a local message. *request is written only
// after a whole request of exactly kDosRequestSize bytes has been decoded.
bool DecodeRequest(const uint8_t* bytes, size_t n, DosLinkMessage* request) {
  if (n != kDosRequestSize) return false;
  DosLinkMessage m;
  m.session = GetLe16(bytes);
  KeyPacket& k = m.key;
  k.monitorFlags = GetLe16(bytes + 2);
  k.charCode = bytes[4];
  k.scanCode = bytes[5];
  k.keyStatus = bytes[6];
  k.nlsShift = bytes[7];
  k.shiftState = GetLe16(bytes + 8);
  k.timeMs = GetLe32(bytes + 10);
  k.driverFlags = GetLe16(bytes + 14);
  m.command = GetLe16(bytes + 16);
  *request = m;
  return true;
}

DosAction ActionOf(const DosLinkMessage& request) {
  switch (request.command) {
    case kDosDeliverKey:
      // Every key comes as a press and a release packet; it is typed once, on the release.
      return (request.key.driverFlags & kDriverRelease) != 0 ? DosAction::DeliverKey
                                                             : DosAction::Nothing;
    case kDosCursorQuery: return DosAction::CursorQuery;
    case kDosModeQuery: return DosAction::ModeQuery;
    default: return DosAction::Nothing;
  }
}

std::string KeyText(const KeyPacket& key) {
  constexpr char kEsc = 0x1B;
  // A final character is typed as itself, except Esc, which is doubled so it cannot be taken for
  // ESC followed by digits.
  if (key.keyStatus == kKeyStatusFinal) {
    if (key.charCode == 0x1B) return std::string(2, kEsc);
    return std::string(1, static_cast<char>(key.charCode));
  }
  // For example, charCode 0xE0 with scan 0x47 gives 71 + 256 = 327, so the text is ESC "327". Scan
  // 0x3B with another character gives ESC "059".
  const unsigned code = key.scanCode + (key.charCode == 0xE0 ? 256u : 0u);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03u", code);
  return std::string(1, kEsc) + digits;
}

std::array<uint8_t, kDosReplySize> EncodeReply(uint32_t first, uint32_t second) {
  std::array<uint8_t, kDosReplySize> reply{};
  // Only the low 16 bits are kept, so 0x12345 is sent as 0x2345.
  PutLe16(reply.data(), static_cast<uint16_t>(first));
  PutLe16(reply.data() + 2, static_cast<uint16_t>(second));
  return reply;
}

bool ParseHandleArgument(const char* text, int* handle) {
  if (text == nullptr || *text == 0) return false;
  unsigned long value = 0;
  for (const char* p = text; *p; ++p) {
    int digit = -1;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned long>(digit);
    // Checking after each digit rejects anything above INT_MAX before the cast. Leading zeros are
    // accepted, "1f" gives 31, and "0x1f" fails on the 'x'. *handle is left unchanged on failure.
    if (value > static_cast<unsigned long>(INT_MAX)) return false;
  }
  *handle = static_cast<int>(value);
  return true;
}

}  // namespace telmox
