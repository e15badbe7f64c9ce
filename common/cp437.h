// SPDX-License-Identifier: MIT
// Code page 437, the PC text-mode character set, against Unicode in both directions.
// Screen cells hold CP437 bytes; terminals on the far side of a telnet relay and the
// session console speak Unicode. Byte 0x00 reads as a blank; 0x01-0x1F and 0x7F are the
// PC glyphs (smileys, arrows, house), not control characters.
#pragma once
#include <cstddef>
#include <cstdint>

namespace telmox {

// The Unicode character a CP437 byte shows as on a PC screen.
char32_t Cp437ToUnicode(uint8_t byte);

// The CP437 byte that shows a Unicode character, or `fallback` when none does.
// A few look-alikes with no CP437 code of their own (rounded and heavy box corners,
// dashed lines) map to the nearest single-line box character.
uint8_t UnicodeToCp437(char32_t ch, uint8_t fallback = '?');

// Writes ch as UTF-8 into out (at least 4 bytes); returns the byte count (1-4).
// Values that are not Unicode scalar values are written as U+FFFD.
size_t EncodeUtf8(char32_t ch, char* out);

// Writes the UTF-8 form of a CP437 byte into out (at least 4 bytes); returns the count.
inline size_t Cp437ToUtf8(uint8_t byte, char* out) { return EncodeUtf8(Cp437ToUnicode(byte), out); }

}  // namespace telmox
