// SPDX-License-Identifier: MIT
// vdmlink's pure core: the 18-byte request, what each asks for, the key text of a key,
// the key text as the bytes a raw keyboard sends, the reply and the handle arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vdmlink/keycodes.h"
#include "vdmlink/request.h"

namespace telmox {
namespace {

// Each byte becomes two uppercase hex digits and a blank, so the bytes 0x3B, 0xBB give "3B BB "
// before the last blank is dropped. This is the form the expected rows are written in, and empty
// input gives "".
std::string Hex(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    char h[4];
    // The cast to uint8_t keeps bytes at or above 0x80 from sign-extending. 0xE0 prints as "E0"
    // and not as a wider value that the 4-byte buffer would cut.
    std::snprintf(h, sizeof h, "%02X ", static_cast<uint8_t>(c));
    out += h;
  }
  // The guard matters because pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}
// Shows ESC as "ESC " so a key text reads as the design writes it.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == 0x1B ? std::string("ESC ") : std::string(1, c);
  return out;
}

// Only these four fields are set. driverFlags defaults to kDriverRelease, so a row stands for a
// key release unless it says otherwise.
KeyPacket Key(uint8_t ch, uint8_t scan, uint8_t status, uint16_t driverFlags = kDriverRelease) {
  KeyPacket k;
  k.charCode = ch;
  k.scanCode = scan;
  k.keyStatus = status;
  k.driverFlags = driverFlags;
  return k;
}

// The rows show how a key becomes text. With status kKeyStatusFinal a character gives itself and
// Esc gives ESC ESC. Any other status gives ESC and three decimal digits of the scan code, plus
// 256 when the char code is 0xE0. For example, 0x3B gives "059", 0x48 with 0xE0 gives 72 + 256 =
// "328", and 0x8D with 0xE0 gives 141 + 256 = "397".
TEST(VdmlinkKeyText, EveryFormOfTheTable) {
  const struct {
    const char* name;
    KeyPacket key;
    std::string text;
  } rows[] = {
      {"Esc", Key(0x1B, 0x01, kKeyStatusFinal), "\x1b\x1b"},
      {"a character", Key('a', 0x1E, kKeyStatusFinal), "a"},
      {"Enter", Key('\r', 0x1C, kKeyStatusFinal), "\r"},
      {"F1", Key(0, 0x3B, kKeyStatusExtended), "\x1b" "059"},
      {"grey cursor-up", Key(0xE0, 0x48, kKeyStatusExtended), "\x1b" "328"},
      {"Alt-X", Key(0, 0x2D, kKeyStatusExtended), "\x1b" "045"},
      {"Ctrl-grey-Up, three digits", Key(0xE0, 0x8D, kKeyStatusExtended), "\x1b" "397"},
      {"status not exactly 0x40", Key('a', 0x1E, 0x41), "\x1b" "030"},
      {"Esc with another status", Key(0x1B, 0x01, kKeyStatusExtended), "\x1b" "001"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Both sides go through Shown so that a failure prints ESC readably.
    EXPECT_EQ(Shown(KeyText(r.key)), Shown(r.text));
  }
}

// The expectations place the session in bytes 0-1, char, scan and status in bytes 4-6, the time in
// bytes 10-13, the driver flags in bytes 14-15 and the command in bytes 16-17. Multi-byte fields
// are little-endian, so 07 01 reads as 0x0107.
TEST(VdmlinkRequest, DecodesExactlyEighteenLittleEndianBytes) {
  const uint8_t raw[18] = {0x07, 0x01, 0x00, 0x00, 0x41, 0x1E, 0x40, 0x00, 0x08,
                           0x02, 4,    3,    2,    1,    0x40, 0x00, 0x02, 0x00};
  DosLinkMessage m;
  ASSERT_TRUE(DecodeRequest(raw, sizeof raw, &m));
  EXPECT_EQ(m.session, 0x0107);
  EXPECT_EQ(m.key.charCode, 0x41);
  EXPECT_EQ(m.key.scanCode, 0x1E);
  EXPECT_EQ(m.key.keyStatus, 0x40);
  EXPECT_EQ(m.key.shiftState, kShiftAlt);
  EXPECT_EQ(static_cast<uint32_t>(m.key.timeMs), 0x01020304u);  // a packed field: no reference
  EXPECT_EQ(m.key.driverFlags, kDriverRelease);
  EXPECT_EQ(m.command, kDosModeQuery);
  // The same bytes as the engine's record.
  EXPECT_EQ(0, std::memcmp(&m, raw, sizeof raw));
  // One byte short and one byte long both fail, so the length must be exactly 18, not at least 18.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{17}, size_t{19}}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(DecodeRequest(raw, n, &m));
  }
}

// A key delivery acts only when the release flag is among the driver flags; a press gives Nothing.
// Unknown commands give Nothing even on release.
TEST(VdmlinkRequest, ActionsAndReplies) {
  const struct {
    const char* name;
    uint16_t command;
    uint16_t driverFlags;
    DosAction action;
  } rows[] = {
      {"key press", kDosDeliverKey, 0, DosAction::Nothing},
      {"key release", kDosDeliverKey, kDriverRelease, DosAction::DeliverKey},
      {"release among other flags", kDosDeliverKey, 0x41, DosAction::DeliverKey},
      {"cursor query", kDosCursorQuery, 0, DosAction::CursorQuery},
      {"mode query", kDosModeQuery, kDriverRelease, DosAction::ModeQuery},
      {"command 7", 7, kDriverRelease, DosAction::Nothing},
      {"command 0x100", 0x100, kDriverRelease, DosAction::Nothing},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    DosLinkMessage m;
    m.session = 3;
    m.command = r.command;
    m.key.driverFlags = r.driverFlags;
    EXPECT_EQ(ActionOf(m), r.action);
    // Only the two queries reply, so key deliveries and ignored commands must never produce a
    // reply.
    EXPECT_EQ(Replies(r.action), r.command == kDosCursorQuery || r.command == kDosModeQuery);
  }
  // Each argument keeps its low 16 bits, written little-endian. 0x12345 becomes 0x2345, giving 45
  // 23, and 0xFFFF0050 becomes 0x0050, giving 50 00.
  const auto reply = EncodeReply(0x12345, 0xFFFF0050);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), std::string("\x45\x23\x50\x00", 4));
}

// A handle is bare hex digits in either case. A prefix, a sign, a trailing blank or a non-hex
// letter is refused, as is 80000000, which is one past the largest 32-bit int.
TEST(VdmlinkRequest, HandleArgumentsAreHexadecimal) {
  const struct {
    const char* text;
    bool ok;
    int handle;
  } rows[] = {{"7", true, 7},       {"A", true, 10},     {"a", true, 10},   {"1F", true, 31},
              {"0", true, 0},       {"", false, 0},      {"0x7", false, 0}, {"-1", false, 0},
              {"7 ", false, 0},     {"G", false, 0},     {"80000000", false, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // h starts at -1 so that a successful parse of "0" visibly stores its result.
    int h = -1;
    EXPECT_EQ(ParseHandleArgument(r.text, &h), r.ok);
    if (r.ok) {
      EXPECT_EQ(h, r.handle);
    }
  }
  int h = -1;
  EXPECT_FALSE(ParseHandleArgument(nullptr, &h));
}

// A key text as a real keyboard sends it: raw mode (scan codes) and medium-raw (key codes).
TEST(VdmlinkKeyCodes, KeyTextsBecomeWhatTheKeyboardSends) {
  // In raw mode a break code is the make code with 0x80 set, so 3B is followed by BB. Grey keys
  // carry an E0 prefix, while key-code mode gives them single codes (grey Up 67/E7, grey Delete
  // 6F/EF). Shift, Ctrl and Alt wrap the key as 2A..AA, 1D..9D and 38..B8. In "60 E0" for keypad
  // Enter, E0 is 0x60's break code and not a prefix.
  const struct {
    const char* name;
    std::string text;
    const char* raw;
    const char* keyCodes;
  } rows[] = {
      {"F1", "\x1b" "059", "3B BB", "3B BB"},
      {"grey cursor-up", "\x1b" "328", "E0 48 E0 C8", "67 E7"},
      {"a", "a", "1E 9E", "1E 9E"},
      {"A with Shift", "A", "2A 1E 9E AA", "2A 1E 9E AA"},
      {"! with Shift", "!", "2A 02 82 AA", "2A 02 82 AA"},
      {"= at the digit row's end", "=", "0D 8D", "0D 8D"},
      {"blank", " ", "39 B9", "39 B9"},
      {"Esc", "\x1b\x1b", "01 81", "01 81"},
      {"Enter", "\r", "1C 9C", "1C 9C"},
      {"Backspace", "\x08", "0E 8E", "0E 8E"},
      {"Ctrl-C", "\x03", "1D 2E AE 9D", "1D 2E AE 9D"},
      {"Ctrl-2 (NUL)", std::string(1, '\0'), "1D 03 83 9D", "1D 03 83 9D"},
      {"Alt-X", "\x1b" "045", "38 2D AD B8", "38 2D AD B8"},
      {"Alt-1", "\x1b" "120", "38 02 82 B8", "38 02 82 B8"},
      {"Shift-F1", "\x1b" "084", "2A 3B BB AA", "2A 3B BB AA"},
      {"Alt-F10", "\x1b" "113", "38 44 C4 B8", "38 44 C4 B8"},
      {"F11", "\x1b" "133", "57 D7", "57 D7"},
      {"Ctrl-F12", "\x1b" "138", "1D 58 D8 9D", "1D 58 D8 9D"},
      {"Ctrl-grey-Up", "\x1b" "397", "1D E0 48 E0 C8 9D", "1D 67 E7 9D"},
      {"Alt-Up comes from the grey key", "\x1b" "152", "38 E0 48 E0 C8 B8", "38 67 E7 B8"},
      {"grey Delete", "\x1b" "339", "E0 53 E0 D3", "6F EF"},
      {"keypad 8 (not grey)", "\x1b" "072", "48 C8", "48 C8"},
      {"keypad Enter", "\x1b" "224", "E0 1C E0 9C", "60 E0"},
      {"Shift-Tab", "\x1b" "015", "2A 0F 8F AA", "2A 0F 8F AA"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Both modes are built from the same key text.
    EXPECT_EQ(Hex(KeyTextBytes(r.text, RawKeyCodes::ScanCodes)), r.raw);
    EXPECT_EQ(Hex(KeyTextBytes(r.text, RawKeyCodes::KeyCodes)), r.keyCodes);
  }
}

// The texts that give no bytes are these: an empty text, a byte no key makes, two characters, and
// ESC without exactly three decimal digits. So do codes of 0 or above the table and codes with no
// key, such as 200 and 256 (grey with zero).
TEST(VdmlinkKeyCodes, TextsNoKeyMakesGiveNothing) {
  const std::string texts[] = {
      "",           "\xE9" /* a code page 437 letter */, "ab", "\x1b" "a",
      "\x1b" "0a9", "\x1b" "512",  "\x1b" "999",  "\x1b" "000",
      "\x1b" "200" /* no such extended code */,  "\x1b" "256" /* grey nothing */,
      "\x1b" "0590",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(Shown(t));
    EXPECT_EQ(Hex(KeyTextBytes(t, RawKeyCodes::ScanCodes)), "");
  }
}

}  // namespace
}  // namespace telmox
