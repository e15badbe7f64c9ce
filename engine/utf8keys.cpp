// SPDX-License-Identifier: MIT
#include "engine/utf8keys.h"

#include "common/cp437.h"

namespace telmox {

// A stray continuation byte with no sequence open yields a lone "?".
size_t Utf8Keys::Feed(uint8_t b, uint8_t* out) {
  size_t n = 0;
  if ((b & 0xC0) == 0x80) {  // a continuation byte
    if (left_ == 0) {
      out[n++] = '?';
      return n;
    }
    codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
    if (--left_ > 0) return n;
    // Indexed by length_, the smallest code point each length may carry; C0 80 decodes to 0, below
    // 0x80, so overlong forms become "?", as do surrogates and values above 0x10FFFF.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = codePoint_ >= kLeast[length_] && codePoint_ <= 0x10FFFF &&
                       (codePoint_ < 0xD800 || codePoint_ > 0xDFFF);
    const uint8_t cp = valid ? UnicodeToCp437(static_cast<char32_t>(codePoint_), '?') : '?';
    // CP437 results below 0x80 would act as control keys, so they become "?".
    out[n++] = cp >= 0x80 ? cp : '?';
    length_ = 0;
    return n;
  }
  if (left_ > 0) {  // the sequence was cut short
    out[n++] = '?';
    left_ = 0;
    length_ = 0;
  }
  if (b < 0x80) {
    out[n++] = b;
  } else if ((b & 0xE0) == 0xC0) {
    length_ = 2;
    codePoint_ = b & 0x1Fu;
  } else if ((b & 0xF0) == 0xE0) {
    length_ = 3;
    codePoint_ = b & 0x0Fu;
  } else if ((b & 0xF8) == 0xF0) {
    length_ = 4;
    codePoint_ = b & 0x07u;
  } else {
    out[n++] = '?';
  }
  // E.g. lead byte 0xE2 sets length 3 and waits for two continuation bytes.
  if (length_ != 0) left_ = static_cast<uint8_t>(length_ - 1);
  return n;
}

}  // namespace telmox
