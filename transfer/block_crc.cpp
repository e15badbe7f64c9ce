// SPDX-License-Identifier: MIT
#include "transfer/block_crc.h"

#include <array>

#include "common/crc16.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace telmox {

namespace {

constexpr size_t kSlices = 16;

// t[k][b]: the register after byte b followed by k zero bytes, from a zero register.
struct Tables {
  std::array<std::array<uint16_t, 256>, kSlices> t;
  Tables() {
    for (size_t b = 0; b < 256; ++b) t[0][b] = Crc16Update(0, static_cast<uint8_t>(b));
    for (size_t k = 1; k < kSlices; ++k)
      for (size_t b = 0; b < 256; ++b)
        t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 8]);
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

uint16_t Sliced(const uint8_t* p, size_t len, uint16_t crc) {
  const auto& t = T().t;
  // The register only meets the first two bytes of each group of sixteen.
  while (len >= kSlices) {
    uint16_t c = static_cast<uint16_t>(t[15][p[0] ^ (crc >> 8)] ^ t[14][p[1] ^ (crc & 0xFF)]);
    for (size_t k = 2; k < kSlices; ++k) c = static_cast<uint16_t>(c ^ t[kSlices - 1 - k][p[k]]);
    crc = c;
    p += kSlices;
    len -= kSlices;
  }
  while (len--) crc = Crc16Update(crc, *p++);
  return crc;
}

#if defined(__x86_64__)

// x^n mod P for the CRC polynomial P = x^16 + 0x1021.
uint64_t XPowMod(int n) {
  uint32_t r = 1;  // x^0
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}

// Carry-less folding: the data, 16 bytes at a time with the first byte as the highest
// coefficients, is kept congruent modulo P in one 128-bit value; the CRC of that value's
// 16 bytes is the CRC of everything folded into it.
__attribute__((target("pclmul,ssse3"))) uint16_t Folded(const uint8_t* p, size_t len,
                                                        uint16_t crc) {
  static const __m128i k = _mm_set_epi64x(static_cast<long long>(XPowMod(192)),
                                          static_cast<long long>(XPowMod(128)));
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  alignas(16) uint8_t first[16];
  __builtin_memcpy(first, p, 16);
  first[0] ^= static_cast<uint8_t>(crc >> 8);
  first[1] ^= static_cast<uint8_t>(crc);
  __m128i x = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(first)), reverse);
  p += 16;
  len -= 16;
  while (len >= 16) {
    __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);  // high half times x^192 mod P
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);  // low half times x^128 mod P
    x = _mm_xor_si128(_mm_xor_si128(hi, lo), d);
    p += 16;
    len -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
  return Sliced(p, len, Sliced(rest, 16, 0));
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return have;
}

#endif

}  // namespace

uint16_t BlockCrc16(const uint8_t* p, size_t len, uint16_t crc) {
#if defined(__x86_64__)
  if (len >= 32 && HaveClmul()) return Folded(p, len, crc);
#endif
  return Sliced(p, len, crc);
}

}  // namespace telmox
