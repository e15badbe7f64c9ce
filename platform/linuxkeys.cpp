// SPDX-License-Identifier: MIT
#include "platform/linuxkeys.h"

#include "common/cp437.h"
#include "common/scancodes.h"

namespace telmox {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspaceChar = 0x08;
constexpr uint16_t kShiftBits = 0x0003;
constexpr uint16_t kAltBit = 0x0008;

// The console's strings for each function, cursor and editing key: plain, and with Shift
// (the default keymap makes Shift-F1..F10 into F11..F20; Shift-PageUp/PageDown scroll
// the console and send nothing). Ctrl sends the plain form. nullptr: no bytes.
struct ConsoleForm {
  PcKey key;
  const char* plain;
  const char* shifted;
  bool cursor;  // ESC O x instead of ESC [ x in application cursor mode
};
// clang-format off
constexpr ConsoleForm kConsoleForms[kPcKeyCount] = {
  {PcKey::F1, "\x1b[[A", "\x1b[23~", false},  {PcKey::F2, "\x1b[[B", "\x1b[24~", false},
  {PcKey::F3, "\x1b[[C", "\x1b[25~", false},  {PcKey::F4, "\x1b[[D", "\x1b[26~", false},
  {PcKey::F5, "\x1b[[E", "\x1b[28~", false},  {PcKey::F6, "\x1b[17~", "\x1b[29~", false},
  {PcKey::F7, "\x1b[18~", "\x1b[31~", false}, {PcKey::F8, "\x1b[19~", "\x1b[32~", false},
  {PcKey::F9, "\x1b[20~", "\x1b[33~", false}, {PcKey::F10, "\x1b[21~", "\x1b[34~", false},
  {PcKey::F11, "\x1b[23~", "\x1b[23~", false}, {PcKey::F12, "\x1b[24~", "\x1b[24~", false},
  {PcKey::Up, "\x1b[A", "\x1b[A", true},       {PcKey::Down, "\x1b[B", "\x1b[B", true},
  {PcKey::Right, "\x1b[C", "\x1b[C", true},    {PcKey::Left, "\x1b[D", "\x1b[D", true},
  {PcKey::Insert, "\x1b[2~", "\x1b[2~", false}, {PcKey::Delete, "\x1b[3~", "\x1b[3~", false},
  {PcKey::Home, "\x1b[1~", "\x1b[1~", false},  {PcKey::End, "\x1b[4~", "\x1b[4~", false},
  {PcKey::PageUp, "\x1b[5~", nullptr, false},  {PcKey::PageDown, "\x1b[6~", nullptr, false},
};
// clang-format on

// One character the caller typed (CP437), Alt held or not.
void AppendCharacter(uint8_t c, bool alt, const LinuxKeyModes& m, std::string& out) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else {
    const char32_t u = Cp437ToUnicode(c);
    if (m.unicode) {
      char utf8[4];
      bytes.append(utf8, EncodeUtf8(u, utf8));
    } else if (u <= 0xFF) {
      bytes += static_cast<char>(u);
    } else {
      return;  // no byte of the console's character set
    }
  }
  if (alt && m.metaBit && bytes.size() == 1 && c < 0x80) {
    out += static_cast<char>(bytes[0] | 0x80);
    return;
  }
  if (alt) out += static_cast<char>(kEsc);
  out += bytes;
}

void AppendPcKey(PcKey key, PcVariant variant, uint16_t shiftState, const LinuxKeyModes& m,
                 std::string& out) {
  const bool alt = variant == PcVariant::Alt || (shiftState & kAltBit);
  const bool shift = variant == PcVariant::Shift || (shiftState & kShiftBits);
  // Alt with a function key or Left/Right switches consoles on the console itself.
  if (alt && (!IsCursorOrEditingKey(key) || key == PcKey::Left || key == PcKey::Right)) return;
  const ConsoleForm& form = kConsoleForms[static_cast<int>(key)];
  const char* s = shift ? form.shifted : form.plain;
  if (s == nullptr) return;
  if (form.cursor && m.applicationCursor) {
    out += "\x1bO";
    out += s[2];
    return;
  }
  out += s;
}

}  // namespace

void EncodeLinuxKey(const KeyPacket& k, LinuxKeyModes modes, std::string& out) {
  if (k.driverFlags & kDriverRelease) return;
  if (k.monitorFlags & kMonitorFlush) return;
  if ((k.keyStatus & kKeyStatusFinal) == 0) return;
  const bool alt = (k.shiftState & kAltBit) != 0;
  const bool extended = (k.keyStatus & 0x02) != 0;

  if (!extended || (k.charCode != 0 && k.charCode != 0xE0)) {
    if (extended && k.charCode == 0x0D && k.scanCode == kScanKeypadEnter) {
      out += modes.applicationKeypad ? "\x1bOM" : "\r";
      return;
    }
    uint8_t c = k.charCode;
    if (c == kBackspaceChar && k.scanCode == kScanBackspace) c = kDel;
    AppendCharacter(c, alt, modes, out);
    return;
  }

  PcKey key;
  PcVariant variant;
  if (FindPcKey(k.scanCode, key, variant))
    return AppendPcKey(key, variant, k.shiftState, modes, out);
  if (k.scanCode == kScanTab) {
    out += "\x1b\t";  // BackTab: the console's back-tab (Alt-Tab) sequence
    return;
  }
  if (k.charCode != 0) return;
  if (const AltKeyForm* a = FindAltKeyForm(k.scanCode))
    AppendCharacter((k.shiftState & kShiftBits) ? a->shifted : a->plain, true, modes, out);
}

std::string EncodeLinuxKey(const KeyPacket& packet, LinuxKeyModes modes) {
  std::string out;
  EncodeLinuxKey(packet, modes, out);
  return out;
}

}  // namespace telmox
