// SPDX-License-Identifier: MIT
// X/Ymodem blocks as bytes: framing a data part (SOH/STX, number, complement, data,
// CRC-16 or checksum), checking a received block, and the Ymodem header block
// (name, NUL, size, octal modification time). Pure functions over buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telmox {

inline constexpr size_t kShortBlock = 128;
inline constexpr size_t kLongBlock = 1024;

// What a header block carries. mtime is seconds since 1970 UTC, as every Ymodem peer
// reads it; hasTime is false when the header had no time field (or a zero one).
struct FileHeader {
  std::string name;
  uint32_t size = 0;
  bool hasTime = false;
  int64_t mtime = 0;
};

// Writes the header text for h into data (kLongBlock bytes, zero-filled here) and
// returns the block's data size: 128 when the text fits, else 1024. An empty name
// gives the all-NUL end-of-batch header. A name too long for 1024 bytes is cut.
size_t BuildHeader(const FileHeader& h, uint8_t* data);

// Reads a header block's data part (size bytes). Size and time are taken from the text
// after the name's NUL, so blanks inside the name stay part of the name.
FileHeader ParseHeader(const uint8_t* data, size_t size);

// A complete block ready for one write: SOH or STX by data size, block number, its
// complement, the data and the check (CRC-16 high byte first, or the 8-bit sum).
std::vector<uint8_t> FrameBlock(uint8_t number, const uint8_t* data, size_t size, bool crc);
// The same block appended to out.
void AppendFrame(std::vector<uint8_t>& out, uint8_t number, const uint8_t* data, size_t size,
                 bool crc);

// Checks the bytes after SOH/STX: number, complement, data (size bytes), check bytes.
bool BlockIsGood(const uint8_t* rest, size_t size, bool crc);

// A received name reduced to its last path component ("/" or "\"), without control bytes
// and leading "-"; an empty result, "." or ".." becomes fallback, so the file cannot land
// outside its directory or read as an option.
std::string SafeFileName(const std::string& received, const std::string& fallback);

// The variant's auto-start sequences (Ctrl-Y, protocol letters, "s" or "r").
std::string SenderAutoStart(uint8_t variant);
std::string ReceiverAutoStart(uint8_t variant);

}  // namespace telmox
