// SPDX-License-Identifier: MIT
#include "engine/termparams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/startup.h"

namespace telmox {
namespace {

// Copies exactly Size() bytes from Data(), so comparisons against literals see embedded NULs and
// catch a wrong length.
std::string Bytes(const TerminalString& s) {
  return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

// Each string takes 20 bytes followed by a 2-byte little-endian length, so one string entry spans
// 22 bytes: cursorPrefix sits at 22 and its length at 42 = 22 + 20.
TEST(TerminalParamsTest, DefaultImageLayout) {
  auto image = TerminalParamsImage(DefaultTerminalParams());
  struct Field {
    const char* name;
    size_t offset;
    std::string bytes;
  };
  // Each entry compares only as many bytes as its literal holds, so "\x1b[" checks offsets 22 and
  // 23 but not the padding after them. Entries naming several fields check their adjacent bytes in
  // one run, and the last one ends at 184 + 6 = 190, the classic size.
  const Field fields[] = {
      {"initLength", 20, std::string("\0\0", 2)},
      {"cursorPrefix", 22, "\x1b["},
      {"cursorPrefixLength", 42, std::string("\x02\0", 2)},
      {"cursorSeparator", 44, ";"},
      {"cursorSuffix", 66, "H"},
      {"columnFirst, offsets, binaryCoordinates", 88, std::string("\0\x01\0\x01\0\0", 6)},
      {"minDigits, zeroPad", 94, std::string("\x03\0\0", 3)},
      {"scrollString", 97, "\n"},
      {"clearScreen", 119, "\x1b[2J"},
      {"clearScreenLength", 139, std::string("\x04\0", 2)},
      {"clearToEol", 141, "\x1b[K"},
      {"clearToEolLength, ansiColours", 161, std::string("\x03\0\x01", 3)},
      {"cursorToBottom", 164, "\x1b[999B"},
      {"cursorToBottomLength .. tabWidth", 184, std::string("\x06\0\x02\0\0\0", 6)},
  };
  for (const Field& f : fields) {
    // Names the field in any failure, since every check in the loop looks alike.
    SCOPED_TRACE(f.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + f.offset, f.bytes.size()),
              f.bytes);
  }
}

// A rowOffset of 0x1234 checks that both bytes of a 16-bit field survive the round trip. The
// tabWidth of 8 stored in the image comes back as 16.
TEST(TerminalParamsTest, FullImageLoadsAndDoublesTabWidth) {
  TerminalParams p = DefaultTerminalParams();
  p.columnFirst = 1;
  p.rowOffset = 0x1234;
  p.highChars = 1;
  p.tabWidth = 8;
  auto image = TerminalParamsImage(p);
  TerminalParams loaded = LoadTerminalParams(image.data(), image.size());
  EXPECT_EQ(loaded.columnFirst, 1);
  EXPECT_EQ(loaded.rowOffset, 0x1234);
  EXPECT_EQ(loaded.highChars, 1);
  EXPECT_EQ(loaded.tabWidth, 16);
  EXPECT_EQ(Bytes(loaded.cursorToBottom), "\x1b[999B");
}

// Bytes of the array that are not set stay zero. Every field lying past byte 45 keeps its default,
// which is why cursorSuffix is still "H" and controlChars is still 2.
TEST(TerminalParamsTest, ShortImageReplacesOnlyLeadingFields) {
  // 45 bytes: initString, cursorPrefix and the first byte of cursorSeparator.
  uint8_t image[45] = {'A', 'T', 'Z'};
  // Writes initString's length (3) at offset 20, just after its 20-byte field.
  PutLe16(image + 20, 3);
  image[22] = 0x1b;
  image[23] = '=';
  PutLe16(image + 42, 2);
  image[44] = ',';
  TerminalParams p = LoadTerminalParams(image, sizeof image);
  EXPECT_EQ(Bytes(p.initString), "ATZ");
  EXPECT_EQ(Bytes(p.cursorPrefix), "\x1b=");
  EXPECT_EQ(Bytes(p.cursorSeparator), ",");  // its length field stays the default 1
  EXPECT_EQ(Bytes(p.cursorSuffix), "H");
  // The default image stores 0 for tabWidth, and doubling 0 still gives 0.
  EXPECT_EQ(p.controlChars, 2);
  EXPECT_EQ(p.tabWidth, 0);
  // With no bytes at all, every field keeps its default value.
  TerminalParams none = LoadTerminalParams(nullptr, 0);
  EXPECT_EQ(Bytes(none.clearScreen), "\x1b[2J");
}

// In the xterm image, insertChar starts at 190, its length is at 210, and deleteChar is at 212.
// When the load is cut to kTerminalParamsSize, both strings come back empty, as they are in the
// default.
TEST(TerminalParamsTest, InsertAndDeleteStringsOnlyFromAFileThatHasThem) {
  auto image = TerminalParamsImage(XtermTerminalParams());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + 190, 3), "\x1b[@");
  EXPECT_EQ(GetLe16(image.data() + 210), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + 212, 3), "\x1b[P");
  TerminalParams full = LoadTerminalParams(image.data(), image.size());
  EXPECT_EQ(Bytes(full.insertChar), "\x1b[@");
  EXPECT_EQ(Bytes(full.deleteChar), "\x1b[P");
  // A classic 190-byte file describes a terminal that may lack them.
  TerminalParams classic = LoadTerminalParams(image.data(), kTerminalParamsSize);
  EXPECT_EQ(classic.insertChar.Size(), 0u);
  EXPECT_EQ(classic.deleteChar.Size(), 0u);
  EXPECT_EQ(DefaultTerminalParams().insertChar.Size(), 0u);
}

// The relative moves, home and the three flags follow the insert and delete strings; a
// file has them only when it is long enough to hold them, the built-in description has.
TEST(TerminalParamsTest, RelativeMovesAndFlagsOnlyFromAFileThatHasThem) {
  // The string entries continue at 22-byte steps after deleteChar: cursorUp is at 234 and
  // cursorHome at 322. Its length is at 342, followed by one byte each for moveCounts,
  // colourChanges and scrollFills, so the image ends at 347.
  const auto image = TerminalParamsImage(DefaultTerminalParams());
  const struct {
    const char* name;
    size_t offset;
    std::string bytes;
  } fields[] = {
      {"cursorUp", 234, "\x1b[A"},
      {"cursorUpLength", 254, std::string("\x03\0", 2)},
      {"cursorDown", 256, "\x1b[B"},
      {"cursorRight", 278, "\x1b[C"},
      {"cursorLeft", 300, "\x1b[D"},
      {"cursorHome", 322, "\x1b[H"},
      {"cursorHomeLength, moveCounts, colourChanges, scrollFills", 342,
       std::string("\x03\0\x01\x01\x01", 5)},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + f.offset, f.bytes.size()),
              f.bytes);
  }
  const TerminalParams full = LoadTerminalParams(image.data(), image.size());
  EXPECT_EQ(TerminalParamsImage(full), image);
  // A field loads only when the whole field fits inside len. cursorUp needs its length at
  // 254..255, so it is present at 300 but not at 234. colourChanges at byte 345 fits within 346
  // bytes, but scrollFills at byte 346 does not, so it stays 0 at every length tried.
  for (size_t len : {kTerminalParamsSize, size_t{234}, size_t{300}, size_t{346}}) {
    SCOPED_TRACE(len);
    const TerminalParams p = LoadTerminalParams(image.data(), len);
    EXPECT_EQ(p.cursorHome.Size(), len > 342 ? 3u : 0u);
    EXPECT_EQ(p.cursorUp.Size(), len > 254 ? 3u : 0u);
    EXPECT_EQ(p.scrollFills, 0);
    EXPECT_EQ(p.colourChanges, len > 345 ? 1 : 0);
  }
  // Loading nothing yields the classic description, not the built-in default, which carries the
  // later fields.
  EXPECT_EQ(TerminalParamsImage(LoadTerminalParams(nullptr, 0)),
            TerminalParamsImage(ClassicTerminalParams()));
}

// Comparing the re-encoded images checks every byte of the loaded file, not only the named fields.
TEST(TerminalParamsTest, ShippedXtermFileIsTheXtermDescription) {
  TerminalParams loaded;
  LoadParameterFile(std::string(TELMOX_SOURCE_DIR) + "/sample/XTERM.PRM", &loaded);
  EXPECT_EQ(TerminalParamsImage(loaded), TerminalParamsImage(XtermTerminalParams()));
}

// The UTF-8 flag follows the three flags: older files (190, 234, 347 bytes) load as they
// always did, a 348-byte file carries it.
TEST(TerminalParamsTest, Utf8FlagOnlyFromAFileThatHasIt) {
  // Byte 347 is the UTF-8 flag. Clearing it must give back the xterm image byte for byte.
  const auto image = TerminalParamsImage(Utf8TerminalParams());
  EXPECT_EQ(image[347], 1);
  auto without = image;
  without[347] = 0;
  EXPECT_EQ(without, TerminalParamsImage(XtermTerminalParams()));
  for (size_t len : {kTerminalParamsSize, size_t{234}, size_t{347}, size_t{348}, size_t{400}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> file(image.begin(), image.end());
    // resize truncates the image for lengths below its size. Above it, the 0xAA padding at 400
    // shows that trailing bytes change nothing.
    file.resize(len, 0xAA);  // bytes after the image are ignored
    const TerminalParams p = LoadTerminalParams(file.data(), file.size());
    EXPECT_EQ(p.utf8, len >= 348 ? 1 : 0);
    // cursorHome needs bytes 322..343, so a file of 344 bytes is the shortest that carries it.
    EXPECT_EQ(p.cursorHome.Size(), len >= 344 ? 3u : 0u);
  }
  EXPECT_EQ(DefaultTerminalParams().utf8, 0);
}

TEST(TerminalParamsTest, ShippedUtf8FileIsTheXtermFileWithTheFlag) {
  TerminalParams loaded;
  LoadParameterFile(std::string(TELMOX_SOURCE_DIR) + "/sample/UTF8.PRM", &loaded);
  EXPECT_EQ(TerminalParamsImage(loaded), TerminalParamsImage(Utf8TerminalParams()));
  TerminalParams xterm;
  LoadParameterFile(std::string(TELMOX_SOURCE_DIR) + "/sample/XTERM.PRM", &xterm);
  EXPECT_EQ(xterm.utf8, 0) << "the 347-byte file loads as before";
}

TEST(TerminalParamsTest, OversizedLengthsSendAtMostTheField) {
  auto image = TerminalParamsImage(DefaultTerminalParams());
  // A length of 0xFFFF in a 20-byte field must be clamped to kTerminalStringSize.
  PutLe16(image.data() + 42, 0xFFFF);           // cursorPrefixLength
  for (size_t i = 119; i < 139; ++i) image[i] = 'x';  // clearScreen without NUL
  TerminalParams p = LoadTerminalParams(image.data(), image.size());
  EXPECT_EQ(p.cursorPrefix.Size(), kTerminalStringSize);
  // clearScreenLength still reads 4, yet with no NUL in its 20 bytes the size reported is the
  // whole field.
  EXPECT_EQ(p.ClearScreenSize(), kTerminalStringSize);
}

}  // namespace
}  // namespace telmox
