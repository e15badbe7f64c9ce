// SPDX-License-Identifier: MIT
#include "common/crc16.h"

#include <array>

namespace telmox {
namespace {

// The bit-by-bit step; the table below is built from it so both always agree.
constexpr uint16_t BitStep(uint16_t crc, uint8_t byte) {
  crc = static_cast<uint16_t>(crc ^ (byte << 8));
  for (int i = 0; i < 8; ++i)
    crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  return crc;
}

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[i] = BitStep(0, static_cast<uint8_t>(i));
  return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t Crc16(const uint8_t* data, size_t len, uint16_t crc) {
  for (size_t i = 0; i < len; ++i) crc = Crc16Update(crc, data[i]);
  return crc;
}

}  // namespace telmox
