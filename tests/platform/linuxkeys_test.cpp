// SPDX-License-Identifier: MIT
// The caller's key packets as a Linux console's keyboard sends them, key by key and mode
// by mode.
#include "platform/linuxkeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/scancodes.h"

using namespace telmox;

namespace {

// Renders bytes for failure messages the same way as in the key tests: ESC by name, caret form for
// control bytes, \xHH from 0x7F up.
std::string Show(const std::string& s) {
  std::string r;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    char buf[8];
    if (c == 0x1B) {
      r += "ESC";
    } else if (c < 0x20) {
      std::snprintf(buf, sizeof buf, "^%c", c + 0x40);
      r += buf;
    } else if (c >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

// A character packet with final status; Ext below is the same packet with extended status instead.
KeyPacket Char(uint8_t ch, uint8_t scan, uint16_t shift = 0) {
  KeyPacket k;
  k.charCode = ch;
  k.scanCode = scan;
  k.keyStatus = kKeyStatusFinal;
  k.shiftState = shift;
  return k;
}

KeyPacket Ext(uint8_t ch, uint8_t scan, uint16_t shift = 0) {
  KeyPacket k = Char(ch, scan, shift);
  k.keyStatus = kKeyStatusExtended;
  return k;
}

// A function-key packet with no character and no shift bits, so the Shift, Ctrl or Alt variant is
// carried only by the scan code PcKeyScan picks.
KeyPacket Fkey(PcKey key, PcVariant v) { return Ext(0, PcKeyScan(key, v)); }

struct Row {
  const char* name;
  KeyPacket packet;
  LinuxKeyModes modes;
  std::string bytes;
};

TEST(EncodeLinuxKey, PacketsToConsoleBytes) {
  // From the rows: app turns cursor keys and keypad Enter into ESC O forms but leaves Home alone;
  // meta sends Alt keys as one byte with the high bit set (Alt-x gives 0x78 | 0x80 = 0xF8) instead
  // of an ESC prefix; latin1, with every flag false, sends high characters as single Latin-1
  // bytes, and a character with no Latin-1 byte gives nothing.
  const LinuxKeyModes normal{}, app{true, true, false, true}, meta{false, false, true, true},
      latin1{false, false, false, false};
  // Shift-F1 to F10 become F11 to F20, Ctrl-Fn gives plain Fn, and keys the console keeps for
  // itself (Alt-F1, Alt-Right, Shift-PageUp) produce no bytes.
  const std::vector<Row> rows = {
      {"letter", Char('a', 0x1E), normal, "a"},
      {"Ctrl-C", Char(0x03, 0x2E, kShiftCtrl), normal, "\x03"},
      {"Enter", Char(0x0D, 0x1C), normal, "\r"},
      {"Backspace is DEL", Char(0x08, 0x0E), normal, "\x7f"},
      {"Ctrl-H stays BS", Char(0x08, 0x23, kShiftCtrl), normal, "\b"},
      {"Esc", Char(0x1B, 0x01), normal, "\x1b"},
      {"Tab", Char(0x09, 0x0F), normal, "\t"},
      {"BackTab is the console's back-tab", Ext(0, 0x0F, kShiftRight), normal, "\x1b\t"},
      {"CP437 e-acute as UTF-8", Char(0x82, 0), normal, "\xc3\xa9"},
      {"CP437 box line as UTF-8", Char(0xC4, 0), normal, "\xe2\x94\x80"},
      {"CP437 e-acute as Latin-1", Char(0x82, 0), latin1, "\xe9"},
      {"CP437 box line has no Latin-1 byte", Char(0xC4, 0), latin1, ""},
      {"F1", Fkey(PcKey::F1, PcVariant::Plain), normal, "\x1b[[A"},
      {"F5", Fkey(PcKey::F5, PcVariant::Plain), normal, "\x1b[[E"},
      {"F6", Fkey(PcKey::F6, PcVariant::Plain), normal, "\x1b[17~"},
      {"F10", Fkey(PcKey::F10, PcVariant::Plain), normal, "\x1b[21~"},
      {"F11", Fkey(PcKey::F11, PcVariant::Plain), normal, "\x1b[23~"},
      {"F12", Fkey(PcKey::F12, PcVariant::Plain), normal, "\x1b[24~"},
      {"Shift-F1 is F11", Fkey(PcKey::F1, PcVariant::Shift), normal, "\x1b[23~"},
      {"Shift-F3 is F13", Fkey(PcKey::F3, PcVariant::Shift), normal, "\x1b[25~"},
      {"Shift-F10 is F20", Fkey(PcKey::F10, PcVariant::Shift), normal, "\x1b[34~"},
      {"Ctrl-F2 is F2", Fkey(PcKey::F2, PcVariant::Ctrl), normal, "\x1b[[B"},
      {"Alt-F1 switches consoles: nothing", Fkey(PcKey::F1, PcVariant::Alt), normal, ""},
      {"Up", Ext(0xE0, 0x48), normal, "\x1b[A"},
      {"Up, application cursor", Ext(0xE0, 0x48), app, "\x1bOA"},
      {"Ctrl-Left is Left", Ext(0xE0, 0x73, kShiftCtrl), normal, "\x1b[D"},
      {"Alt-Right switches consoles: nothing", Ext(0, 0x9D, kShiftAlt), normal, ""},
      {"Home", Ext(0xE0, 0x47), normal, "\x1b[1~"},
      {"Home keeps its form in application mode", Ext(0xE0, 0x47), app, "\x1b[1~"},
      {"Insert", Ext(0xE0, 0x52), normal, "\x1b[2~"},
      {"Delete", Ext(0xE0, 0x53), normal, "\x1b[3~"},
      {"End", Ext(0xE0, 0x4F), normal, "\x1b[4~"},
      {"PageUp", Ext(0xE0, 0x49), normal, "\x1b[5~"},
      {"PageDown", Ext(0xE0, 0x51), normal, "\x1b[6~"},
      {"Shift-PageUp scrolls the console: nothing", Ext(0xE0, 0x49, kShiftRight), normal, ""},
      {"keypad Enter", Ext(0x0D, kScanKeypadEnter), normal, "\r"},
      {"keypad Enter, application keypad", Ext(0x0D, kScanKeypadEnter), app, "\x1bOM"},
      {"Alt-x as ESC x", Ext(0, 0x2D, kShiftAlt), normal, "\x1bx"},
      {"Alt-X shifted", Ext(0, 0x2D, kShiftAlt | kShiftRight), normal, "\x1bX"},
      {"Alt-1", Ext(0, 0x78, kShiftAlt), normal,
       "\x1b"
       "1"},
      {"Alt-x with the meta bit", Ext(0, 0x2D, kShiftAlt), meta, "\xf8"},
      {"Alt held with a character", Char('q', 0x10, kShiftAlt), normal, "\x1bq"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Comparing Show forms makes a mismatch print both byte strings readably, with the row name
    // added by the trace.
    EXPECT_EQ(Show(EncodeLinuxKey(row.packet, row.modes)), Show(row.bytes));
  }
}

// A release, a flush, a packet with no key status and a default packet must each give no bytes.
TEST(EncodeLinuxKey, ReleasesFlushesAndPartialPacketsGiveNothing) {
  KeyPacket release = Char('a', 0x1E);
  release.driverFlags = kDriverRelease;
  KeyPacket flush;
  flush.monitorFlags = kMonitorFlush;
  KeyPacket partial = Char('a', 0x1E);
  // Clearing keyStatus keeps the character and scan code but removes both the final and the
  // extended status.
  partial.keyStatus = 0;
  // Uses the default modes argument.
  for (const KeyPacket& k : {release, flush, partial, KeyPacket{}})
    EXPECT_EQ(EncodeLinuxKey(k), "");
}

}  // namespace
