// SPDX-License-Identifier: MIT
// CRC-16/XMODEM (polynomial 0x1021, initial 0): the X/Ymodem block check.
// Crc16Update is the one-byte step; Crc16 runs it over a buffer with a table.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telmox {

uint16_t Crc16Update(uint16_t crc, uint8_t byte);
uint16_t Crc16(const uint8_t* data, size_t len, uint16_t crc = 0);

}  // namespace telmox
