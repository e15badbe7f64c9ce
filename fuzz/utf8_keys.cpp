// SPDX-License-Identifier: MIT
// Fuzz target: the bytes a UTF-8 terminal types, made code page 437 characters. The
// input is the bytes as they arrive. Besides the sanitizers:
//   - a byte gives at most two characters;
//   - ASCII passes unchanged and in order: the characters below 0x80 other than "?" are
//     exactly the ASCII bytes of the input other than "?";
//   - no character above 0x7F comes without a byte above 0x7F before it.
#include <string>

#include "engine/utf8keys.h"
#include "fuzz/fuzz_check.h"

using namespace telmox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Utf8Keys keys;
  std::string ascii, asciiOut;
  bool highSeen = false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 0x80 && b != '?') ascii += static_cast<char>(b);
    highSeen = highSeen || b >= 0x80;
    uint8_t out[Utf8Keys::kMaxOut + 1];
    const size_t n = keys.Feed(b, out);
    FUZZ_CHECK(n <= Utf8Keys::kMaxOut);
    for (size_t k = 0; k < n; ++k) {
      if (out[k] < 0x80 && out[k] != '?') asciiOut += static_cast<char>(out[k]);
      FUZZ_CHECK(out[k] < 0x80 || highSeen);
    }
  }
  FUZZ_CHECK(ascii == asciiOut);
  return 0;
}
