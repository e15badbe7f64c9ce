// SPDX-License-Identifier: MIT
// PrinterPacket: the 133-byte record that carries print data over the remote link:
// ESC, 0x02, type (1 job opened, 2 job closed, 3 data), n data bytes (0..128), a
// 128-byte data field (the n bytes, the rest 0xFF) and a checksum (type 3: the sum of the
// whole data field modulo 256; types 1 and 2: 0). The caller answers each packet with
// ESC ACK (accepted) or ESC NAK (send the same packet again). Only the record; who sends
// and who checks it is elsewhere.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace telmox {

inline constexpr size_t kPrinterPacketSize = 133;
inline constexpr size_t kPrinterDataMax = 128;
inline constexpr size_t kPrinterHeaderSize = 4;  // ESC, 0x02, type, n
inline constexpr uint8_t kPrinterPacketMark = 0x02;
inline constexpr uint8_t kPrinterFill = 0xFF;

enum class PrinterPacketType : uint8_t { JobOpened = 1, JobClosed = 2, Data = 3 };

// The caller's answers.
inline constexpr uint8_t kPrinterAck[2] = {0x1B, 0x06};
inline constexpr uint8_t kPrinterNak[2] = {0x1B, 0x15};

using PrinterPacket = std::array<uint8_t, kPrinterPacketSize>;

// Sum of the 128 bytes of a data field, modulo 256.
inline uint8_t PrinterChecksum(const uint8_t* field) {
  unsigned sum = 0;
  for (size_t i = 0; i < kPrinterDataMax; ++i) sum += field[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

// Builds a packet; data and n count for Data only (n is cut to 128).
inline PrinterPacket MakePrinterPacket(PrinterPacketType type, const uint8_t* data = nullptr,
                                       size_t n = 0) {
  PrinterPacket p;
  p.fill(kPrinterFill);
  p[0] = 0x1B;
  p[1] = kPrinterPacketMark;
  p[2] = static_cast<uint8_t>(type);
  p[3] = 0;
  p[kPrinterPacketSize - 1] = 0;
  if (type != PrinterPacketType::Data) return p;
  if (n > kPrinterDataMax) n = kPrinterDataMax;
  if (n > 0 && data != nullptr) std::memcpy(p.data() + kPrinterHeaderSize, data, n);
  p[3] = static_cast<uint8_t>(n);
  p[kPrinterPacketSize - 1] = PrinterChecksum(p.data() + kPrinterHeaderSize);
  return p;
}

// Whether four bytes can start a packet: ESC 0x02, a known type, a count that fits
// (0 for the job packets). Anything else is not a packet at all.
inline bool IsPrinterPacketHeader(const uint8_t* h) {
  if (h[0] != 0x1B || h[1] != kPrinterPacketMark) return false;
  if (h[2] == static_cast<uint8_t>(PrinterPacketType::Data)) return h[3] <= kPrinterDataMax;
  return (h[2] == static_cast<uint8_t>(PrinterPacketType::JobOpened) ||
          h[2] == static_cast<uint8_t>(PrinterPacketType::JobClosed)) &&
         h[3] == 0;
}

// A whole packet (its header already accepted by IsPrinterPacketHeader) arrived intact:
// fill bytes after the data, and the checksum its type calls for.
inline bool PrinterPacketIntact(const uint8_t* p) {
  const size_t n = p[3];
  for (size_t i = kPrinterHeaderSize + n; i < kPrinterHeaderSize + kPrinterDataMax; ++i)
    if (p[i] != kPrinterFill) return false;
  const uint8_t want = p[2] == static_cast<uint8_t>(PrinterPacketType::Data)
                           ? PrinterChecksum(p + kPrinterHeaderSize)
                           : 0;
  return p[kPrinterPacketSize - 1] == want;
}

}  // namespace telmox
