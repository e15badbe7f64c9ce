// SPDX-License-Identifier: MIT
#include "transfer/block.h"

#include <cstdio>
#include <cstring>

#include "transfer/block_crc.h"
#include "transfer/protocol.h"

namespace telmox {

// The layout is name, NUL, decimal size, a blank, "0" and octal mtime, then NUL. For example,
// "a.txt" with size 1000 and mtime 8 gives "a.txt\0" "1000 010", which makes textLen 5 + 1 + 8 =
// 14 and a 128-byte block.
size_t BuildHeader(const FileHeader& h, uint8_t* data) {
  // The zero fill supplies both NULs and the padding. An empty name therefore returns an all-zero
  // 128-byte block.
  std::memset(data, 0, kLongBlock);
  if (h.name.empty()) return kShortBlock;
  std::string fields = std::to_string(h.size) + " ";
  // Modification time: "0" then the octal seconds since 1970.
  char oct[32];
  // A negative mtime is written as 0, giving "00".
  std::snprintf(oct, sizeof oct, "0%llo",
                static_cast<unsigned long long>(h.mtime < 0 ? 0 : h.mtime));
  fields += oct;
  std::string name = h.name;
  // Name, NUL, fields, final NUL must fit in 1024 bytes.
  if (name.size() + 1 + fields.size() + 1 > kLongBlock) name.resize(kLongBlock - fields.size() - 2);
  std::memcpy(data, name.data(), name.size());
  std::memcpy(data + name.size() + 1, fields.data(), fields.size());
  size_t textLen = name.size() + 1 + fields.size();
  return textLen <= kShortBlock ? kShortBlock : kLongBlock;
}

namespace {

// Splits at blanks, several blanks counting as one.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // Empty words are skipped, so " 12  07 " gives {"12", "07"}.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// The name is the bytes before the first NUL. When no NUL occurs within size, only the name is
// returned, with size 0 and no time. The fields run to the next NUL or to the end.
FileHeader ParseHeader(const uint8_t* data, size_t size) {
  FileHeader h;
  size_t n = 0;
  while (n < size && data[n] != 0) ++n;
  // The scan covers the whole name, but only its first 255 bytes are kept.
  h.name.assign(reinterpret_cast<const char*>(data), n < 255 ? n : 255);
  if (n >= size) return h;
  size_t start = n + 1, end = start;
  while (end < size && data[end] != 0) ++end;
  auto words = Words(std::string(reinterpret_cast<const char*>(data + start), end - start));
  if (words.size() >= 1) {
    uint64_t v = 0;
    // Digits are read up to the first non-digit, so "1000x" gives 1000, a word starting with a
    // letter gives 0, and values above 0xFFFFFFFF are held at 0xFFFFFFFF.
    for (char c : words[0]) {
      if (c < '0' || c > '9') break;
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 0xFFFFFFFFull) { v = 0xFFFFFFFFull; break; }
    }
    h.size = static_cast<uint32_t>(v);
  }
  if (words.size() >= 2) {
    int64_t t = 0;
    // The time is octal and stops at 8 or 9; the leading "0" adds nothing, so "010" gives 8.
    for (char c : words[1]) {
      if (c < '0' || c > '7') break;
      t = t * 8 + (c - '0');
      if (t > (int64_t{1} << 40)) break;  // nonsense; stop before overflow
    }
    // A header built with mtime 0 therefore reads back with hasTime false.
    h.hasTime = t != 0;
    h.mtime = t;
  }
  return h;
}

// STX is used for more than 128 data bytes, otherwise SOH. The number is a uint8_t, so block 256
// wraps to 0 with complement 0xFF; block 1 gives 01 FE.
void AppendFrame(std::vector<uint8_t>& b, uint8_t number, const uint8_t* data, size_t size,
                 bool crc) {
  b.push_back(size > kShortBlock ? kStx : kSoh);
  b.push_back(number);
  b.push_back(static_cast<uint8_t>(255 - number));
  b.insert(b.end(), data, data + size);
  if (crc) {
    uint16_t c = BlockCrc16(data, size);
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  } else {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    b.push_back(sum);
  }
}

std::vector<uint8_t> FrameBlock(uint8_t number, const uint8_t* data, size_t size, bool crc) {
  std::vector<uint8_t> b;
  // The reservation covers the CRC form, with 3 leading bytes, the data and 2 CRC bytes.
  b.reserve(size + 5);
  AppendFrame(b, number, data, size, crc);
  return b;
}

// rest must hold the number, its complement, size data bytes and one checksum byte or two CRC
// bytes. A CRC run over the data and the received high-first CRC gives 0 exactly when they match.
bool BlockIsGood(const uint8_t* rest, size_t size, bool crc) {
  // For example, 0x01 + 0xFE = 0xFF, and a number with its complement must sum to 255 mod 256.
  if (static_cast<uint8_t>(rest[0] + rest[1]) != 255) return false;
  const uint8_t* data = rest + 2;
  if (crc) return BlockCrc16(data, size + 2) == 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum == data[size];
}

// The name is reduced step by step. For example, "x/-\x1bname" keeps "-\x1bname", drops ESC to
// "-name", then strips the dash to "name". "dir\\.." ends as "..", which returns fallback.
std::string SafeFileName(const std::string& received, const std::string& fallback) {
  size_t cut = received.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? received : received.substr(cut + 1);
  // Control bytes (ESC, BEL, CR, LF...) would reach terminals that list the folder; a
  // leading "-" would read as an option to the programs that handle the file.
  std::string name;
  for (const char c : last) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes at or above 0x80 are kept, while control bytes and DEL are dropped.
    if (u >= 0x20 && u != 0x7F) name += c;
  }
  const size_t start = name.find_first_not_of('-');
  name = start == std::string::npos ? std::string() : name.substr(start);
  if (name.empty() || name == "." || name == "..") return fallback;
  return name;
}

std::string SenderAutoStart(uint8_t variant) {
  switch (variant) {
    case 0: return "\x19Xs";
    // The literal is split so that the \x19 escape does not take the following "1" as another hex
    // digit.
    case 1: return "\x19" "1Ks";
    case 2: return "\x19Ys";
    default: return "";
  }
}

// The receiver side has sequences for variants 0, 2 and 3; every other variant gives "".
std::string ReceiverAutoStart(uint8_t variant) {
  switch (variant) {
    case 0: return "\x19Xr";
    case 2: return "\x19Yr";
    case 3: return "\x19Gr";
    default: return "";
  }
}

// Each name is a string literal, so the pointer stays valid for the whole program, and unlisted
// codes give "unknown".
const char* TransferResultName(uint16_t result) {
  switch (result) {
    case kXferOk: return "ok";
    case kXferNoFile: return "no file";
    case kXferNoReceiver: return "receiver not responding";
    case kXferReadError: return "file read error";
    case kXferDiskWrite: return "disk write error";
    case kXferLinkWrite: return "link write error";
    case kXferCancelled: return "cancelled by remote";
    case kXferOutOfSync: return "out of sync";
    case kXferCarrierLost: return "carrier lost";
    case kXferTimeout: return "timeout";
    default: return "unknown";
  }
}

}  // namespace telmox
