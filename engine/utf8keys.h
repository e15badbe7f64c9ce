// SPDX-License-Identifier: MIT
// Utf8Keys: what a caller at a UTF-8 terminal types, turned into the code page 437
// characters the key protocol carries (the keyboard side turns them back into UTF-8 for
// the programs). ASCII passes at once, so the escape commands are not delayed; a
// character CP437 has no code for, or one whose code is a control character's glyph
// (which would arrive as a Ctrl key), and every malformed sequence become "?". Pure.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telmox {

class Utf8Keys {
 public:
  static constexpr size_t kMaxOut = 2;
  // Takes one received byte; writes the characters it completes into out (at most
  // kMaxOut: a "?" for a sequence it cut short, then the byte's own character) and
  // returns their count.
  size_t Feed(uint8_t b, uint8_t* out);

 private:
  uint32_t codePoint_ = 0;
  uint8_t length_ = 0;  // bytes of the sequence being read (0: none)
  uint8_t left_ = 0;    // continuation bytes still to come
};

}  // namespace telmox
