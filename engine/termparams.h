// SPDX-License-Identifier: MIT
// TerminalParams: the description of the remote terminal the screen encoder writes for
// (cursor-position, scroll and clear strings, coordinate format, colour and character
// conversion). A .PRM file is the 190-byte little-endian byte image of this record,
// optionally followed by the insert- and delete-character strings (234 bytes in all); the
// defaults describe an ANSI terminal without those two.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace telmox {

inline constexpr size_t kTerminalParamsSize = 190;
// The image with the optional insert- and delete-character strings.
inline constexpr size_t kTerminalParamsExtendedSize = 234;
inline constexpr size_t kTerminalStringSize = 20;

// One string field of the record: 20 bytes and the count of them that is sent.
struct TerminalString {
  std::array<uint8_t, kTerminalStringSize> text{};
  uint16_t length = 0;

  // The bytes to send: `length` of them, never more than the 20 the field holds.
  size_t Size() const { return length < kTerminalStringSize ? length : kTerminalStringSize; }
  const uint8_t* Data() const { return text.data(); }
};

struct TerminalParams {
  TerminalString initString;       // sent once when the screen output starts
  TerminalString cursorPrefix;     // ESC "["
  TerminalString cursorSeparator;  // ";"
  TerminalString cursorSuffix;     // "H"
  uint8_t columnFirst = 0;         // non-zero: column before row
  uint16_t columnOffset = 1;       // added to the 0-based column
  uint16_t rowOffset = 1;          // added to the 0-based row
  uint8_t binaryCoordinates = 0;   // non-zero: one byte per coordinate
  uint16_t minDigits = 3;          // digits when zeroPad is set
  uint8_t zeroPad = 0;
  TerminalString scrollString;     // LF: scrolls up one line from the bottom row
  TerminalString clearScreen;      // ESC "[2J"; sent up to its first NUL, `length` unused
  TerminalString clearToEol;       // ESC "[K"
  uint8_t ansiColours = 1;         // non-zero: attribute changes are sent as SGR
  TerminalString cursorToBottom;   // ESC "[999B"
  uint8_t controlChars = 2;        // 0 as is, 1 escaped (0x02, c + 0x20), 2 converted
  uint8_t highChars = 0;           // non-zero: characters above 0x7E are converted
  uint16_t tabWidth = 0;           // tab stop distance; in bytes (2 per column) once loaded
  // Optional (bytes 190-233 of a file; empty unless the file has them): insert one blank
  // character at the cursor, shifting the rest of the line right (ESC "[@" on ANSI
  // terminals), and delete one, shifting it left (ESC "[P"). The cursor stays put.
  TerminalString insertChar;
  TerminalString deleteChar;

  // The clear-screen bytes: up to the first NUL, at most 20.
  size_t ClearScreenSize() const;
};

// The defaults (an ANSI terminal; no insert- or delete-character strings, which plain
// ANSI terminals of callers may not know).
TerminalParams DefaultTerminalParams();

// The defaults with ESC "[@" and ESC "[P" as insert and delete strings: terminals of the
// xterm family (what netrelay's users sit at).
TerminalParams XtermTerminalParams();

// The 234-byte image of params, tabWidth written as it is held; its first 190 bytes are
// the classic record.
std::array<uint8_t, kTerminalParamsExtendedSize> TerminalParamsImage(const TerminalParams& params);

// Reads a .PRM image: the first min(len, 234) bytes replace the leading bytes of the
// defaults' image (a short file changes only its leading fields; a 190-byte file has no
// insert or delete strings), then tabWidth is doubled into bytes.
TerminalParams LoadTerminalParams(const uint8_t* bytes, size_t len);

}  // namespace telmox
