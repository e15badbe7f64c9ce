// SPDX-License-Identifier: MIT
// TerminalParams: the description of the remote terminal the screen encoder writes for
// (cursor-position, scroll and clear strings, coordinate format, colour and character
// conversion). A .PRM file is the 190-byte little-endian byte image of this record,
// optionally followed by the insert- and delete-character strings, the relative cursor
// moves and home, the move-count, colour-change and scroll-fill flags, and the UTF-8
// flag (348 bytes in all). The built-in description is an ANSI terminal with relative
// moves and short colour changes; a file describes only what it holds.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace telmox {

inline constexpr size_t kTerminalParamsSize = 190;
// The image with every optional field (see TerminalParams).
inline constexpr size_t kTerminalParamsExtendedSize = 348;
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
  // Optional (bytes 234-343): the cursor one line up, one down, one column right, one
  // left (ESC "[A", "[B", "[C", "[D"; none moves past the screen's edge or scrolls) and
  // to the top-left corner (ESC "[H"). Without them only the cursor-position string, CR,
  // LF and BS move the cursor.
  TerminalString cursorUp;
  TerminalString cursorDown;
  TerminalString cursorRight;
  TerminalString cursorLeft;
  TerminalString cursorHome;
  // Optional flags (bytes 344-346, 0 unless the file has them).
  uint8_t moveCounts = 0;     // non-zero: a move by n > 1 is its string with the decimal n
                              // before the last byte (ESC "[5C"); 0: the string n times
  uint8_t colourChanges = 0;  // non-zero: a colour change sends only what differs (ESC
                              // "[1m", "[44m"), and the full sequence (with its reset)
                              // only where blink or intensity goes off
  uint8_t scrollFills = 0;    // non-zero: a line scrolled in is blank in the current
                              // colour, as clear-to-end-of-line leaves it, and is not
                              // cleared again
  // Optional flag (byte 347, 0 unless the file has it): non-zero: the terminal reads
  // UTF-8. Characters above 0x7E (unless highChars converts them) and the converted
  // control characters go out as the UTF-8 of their code page 437 glyphs.
  uint8_t utf8 = 0;

  // The clear-screen bytes: up to the first NUL, at most 20.
  size_t ClearScreenSize() const;
};

// The built-in description: an ANSI terminal (what ANSI.SYS and the VT100 understand):
// the classic strings, relative moves and home, short colour changes. No insert- or
// delete-character strings, which plain ANSI terminals of callers may not know.
TerminalParams DefaultTerminalParams();

// The classic record's defaults alone (the built-in description without its optional
// fields): what a parameter file starts from.
TerminalParams ClassicTerminalParams();

// The built-in description with ESC "[@" and ESC "[P" as insert and delete strings:
// terminals of the xterm family (what netrelay's users sit at; sample/XTERM.PRM).
TerminalParams XtermTerminalParams();

// The xterm description for a terminal that reads UTF-8 (sample/UTF8.PRM): a serial
// caller in a UTF-8 terminal program (picocom, minicom, screen).
TerminalParams Utf8TerminalParams();

// The 348-byte image of params, tabWidth written as it is held; its first 190 bytes are
// the classic record.
std::array<uint8_t, kTerminalParamsExtendedSize> TerminalParamsImage(const TerminalParams& params);

// Reads a .PRM image: the first min(len, 348) bytes replace the leading bytes of the
// classic defaults' image (a short file changes only its leading fields; a file of 190
// bytes has none of the optional fields), then tabWidth is doubled into bytes.
TerminalParams LoadTerminalParams(const uint8_t* bytes, size_t len);

}  // namespace telmox
