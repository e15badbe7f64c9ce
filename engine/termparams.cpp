// SPDX-License-Identifier: MIT
#include "engine/termparams.h"

#include <cstring>
#include <string_view>

#include "common/bytes.h"

namespace telmox {
namespace {

// Builds the built-in terminal descriptions and converts between TerminalParams and its 348-byte
// little-endian image. Each string field takes 22 bytes at a fixed offset: 20 text bytes and a
// 16-bit length. Loading lays a file over the image of the classic defaults and reads every field
// back. Each description is built on the previous one: Classic, then Default, then Xterm, then
// Utf8.
TerminalString Text(std::string_view s) {
  TerminalString t;
  // Callers here pass at most five bytes. The unused rest of the 20 stays zero from the
  // value-initialised array.
  std::memcpy(t.text.data(), s.data(), s.size());
  t.length = static_cast<uint16_t>(s.size());
  return t;
}

// Field layout of the image: each string is 20 bytes followed by its 16-bit length.
struct Codec {
  uint8_t* image;
  void String(size_t off, const TerminalString& s) {
    // All 20 bytes are written whatever the length, then the length follows, so strings sit 22
    // bytes apart at offsets 0, 22, 44 and 66.
    std::memcpy(image + off, s.text.data(), kTerminalStringSize);
    PutLe16(image + off + kTerminalStringSize, s.length);
  }
};

TerminalString ReadString(const uint8_t* image, size_t off) {
  TerminalString s;
  std::memcpy(s.text.data(), image + off, kTerminalStringSize);
  s.length = GetLe16(image + off + kTerminalStringSize);
  return s;
}

}  // namespace

size_t TerminalParams::ClearScreenSize() const {
  // For "\x1b[2J" padded with zeros the result is 4. A field with no NUL yields all 20 bytes.
  const void* nul = std::memchr(clearScreen.text.data(), 0, kTerminalStringSize);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - clearScreen.text.data())
             : kTerminalStringSize;
}

TerminalParams ClassicTerminalParams() {
  TerminalParams p;
  p.cursorPrefix = Text("\x1b[");
  p.cursorSeparator = Text(";");
  p.cursorSuffix = Text("H");
  p.scrollString = Text("\n");
  p.clearScreen = Text("\x1b[2J");
  p.clearToEol = Text("\x1b[K");
  p.cursorToBottom = Text("\x1b[999B");
  return p;
}

TerminalParams DefaultTerminalParams() {
  TerminalParams p = ClassicTerminalParams();
  p.cursorUp = Text("\x1b[A");
  p.cursorDown = Text("\x1b[B");
  p.cursorRight = Text("\x1b[C");
  p.cursorLeft = Text("\x1b[D");
  p.cursorHome = Text("\x1b[H");
  p.moveCounts = 1;
  p.colourChanges = 1;
  p.scrollFills = 1;
  return p;
}

TerminalParams XtermTerminalParams() {
  TerminalParams p = DefaultTerminalParams();
  p.insertChar = Text("\x1b[@");
  p.deleteChar = Text("\x1b[P");
  return p;
}

TerminalParams Utf8TerminalParams() {
  TerminalParams p = XtermTerminalParams();
  p.utf8 = 1;
  return p;
}

std::array<uint8_t, kTerminalParamsExtendedSize> TerminalParamsImage(const TerminalParams& p) {
  // Zero-initialised, so any byte not written below is zero.
  std::array<uint8_t, kTerminalParamsExtendedSize> image{};
  uint8_t* b = image.data();
  Codec c{b};
  c.String(0, p.initString);
  c.String(22, p.cursorPrefix);
  c.String(44, p.cursorSeparator);
  c.String(66, p.cursorSuffix);
  // Offset 88 comes right after the four 22-byte strings.
  b[88] = p.columnFirst;
  PutLe16(b + 89, p.columnOffset);
  PutLe16(b + 91, p.rowOffset);
  b[93] = p.binaryCoordinates;
  PutLe16(b + 94, p.minDigits);
  b[96] = p.zeroPad;
  c.String(97, p.scrollString);
  c.String(119, p.clearScreen);
  c.String(141, p.clearToEol);
  b[163] = p.ansiColours;
  c.String(164, p.cursorToBottom);
  b[186] = p.controlChars;
  b[187] = p.highChars;
  PutLe16(b + 188, p.tabWidth);
  c.String(190, p.insertChar);
  c.String(212, p.deleteChar);
  c.String(234, p.cursorUp);
  c.String(256, p.cursorDown);
  c.String(278, p.cursorRight);
  c.String(300, p.cursorLeft);
  c.String(322, p.cursorHome);
  b[344] = p.moveCounts;
  b[345] = p.colourChanges;
  b[346] = p.scrollFills;
  b[347] = p.utf8;
  return image;
}

TerminalParams LoadTerminalParams(const uint8_t* bytes, size_t len) {
  std::array<uint8_t, kTerminalParamsExtendedSize> image =
      TerminalParamsImage(ClassicTerminalParams());
  if (bytes != nullptr) std::memcpy(image.data(), bytes, len < image.size() ? len : image.size());
  const uint8_t* b = image.data();
  TerminalParams p;
  p.initString = ReadString(b, 0);
  p.cursorPrefix = ReadString(b, 22);
  p.cursorSeparator = ReadString(b, 44);
  p.cursorSuffix = ReadString(b, 66);
  p.columnFirst = b[88];
  p.columnOffset = GetLe16(b + 89);
  p.rowOffset = GetLe16(b + 91);
  p.binaryCoordinates = b[93];
  p.minDigits = GetLe16(b + 94);
  p.zeroPad = b[96];
  p.scrollString = ReadString(b, 97);
  p.clearScreen = ReadString(b, 119);
  p.clearToEol = ReadString(b, 141);
  p.ansiColours = b[163];
  p.cursorToBottom = ReadString(b, 164);
  p.controlChars = b[186];
  p.highChars = b[187];
  // The file gives columns and the engine counts two bytes per column, so 8 becomes 16.
  p.tabWidth = static_cast<uint16_t>(GetLe16(b + 188) * 2);
  p.insertChar = ReadString(b, 190);
  p.deleteChar = ReadString(b, 212);
  p.cursorUp = ReadString(b, 234);
  p.cursorDown = ReadString(b, 256);
  p.cursorRight = ReadString(b, 278);
  p.cursorLeft = ReadString(b, 300);
  p.cursorHome = ReadString(b, 322);
  p.moveCounts = b[344];
  p.colourChanges = b[345];
  p.scrollFills = b[346];
  p.utf8 = b[347];
  return p;
}

}  // namespace telmox
