// SPDX-License-Identifier: MIT
// BlockCrc16: the CRC-16/XMODEM of a whole block, sixteen bytes per step (carry-less
// multiplication where the processor has it, else tables built from the one-byte
// Crc16Update); both give the values of the one-byte step. Every block is checked on
// both sides of a transfer, so this keeps streaming transfers bound by the link.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telmox {

uint16_t BlockCrc16(const uint8_t* data, size_t len, uint16_t crc = 0);

}  // namespace telmox
