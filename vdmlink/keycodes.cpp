// SPDX-License-Identifier: MIT
#include "vdmlink/keycodes.h"

#include "common/scancodes.h"

namespace telmox {
namespace {

// The character keys of a US keyboard: scan code, character, character with Shift.
// Control characters: the key and the modifier that make them.
struct ControlKey {
  uint8_t character;
  uint8_t scan;
  uint8_t modifier;
};
constexpr ControlKey kControlKeys[] = {
  {0x00, 0x03, kScanLeftCtrl},  // Ctrl-2
  {0x08, 0x0E, 0},              // Backspace
  {0x09, 0x0F, 0},              // Tab
  {0x0A, 0x1C, kScanLeftCtrl},  // Ctrl-Enter
  {0x0D, 0x1C, 0},              // Enter
  {0x1B, 0x01, 0},              // Esc
  {0x1C, 0x2B, kScanLeftCtrl},  // Ctrl-backslash
  {0x1D, 0x1B, kScanLeftCtrl},  // Ctrl-]
  {0x1E, 0x07, kScanLeftCtrl},  // Ctrl-6
  {0x1F, 0x0C, kScanLeftCtrl},  // Ctrl-minus
  {0x7F, 0x0E, kScanLeftCtrl},  // Ctrl-Backspace
};

// Grey keys (after 0xE0) and the Linux key codes medium-raw mode gives for them; every
// other key's code equals its scan code.
struct GreyKeyCode {
  uint8_t scan;
  uint8_t keyCode;
};
constexpr GreyKeyCode kGreyKeyCodes[] = {
  {0x1C, 96},  {0x1D, 97},  {0x35, 98},  {0x38, 100}, {0x47, 102}, {0x48, 103}, {0x49, 104},
  {0x4B, 105}, {0x4D, 106}, {0x4F, 107}, {0x50, 108}, {0x51, 109}, {0x52, 110}, {0x53, 111},
};
// clang-format on

// The last key of the first PC keyboard block: codes up to here need no 0xE0.
constexpr uint8_t kLastPlainScan = 0x58;
// Extended codes that are not a key of PcKeyScanCodes or AltKeyForms.
constexpr uint8_t kExtendedBackTab = 0x0F;      // Shift-Tab
constexpr uint8_t kExtendedKeypadEnter = 0xE0;  // with character CR
// The Alt-digit codes (Alt-1 0x78 .. Alt-= 0x83) stand 0x76 above their keys' codes.
constexpr uint8_t kAltDigitFirst = 0x78;
constexpr uint8_t kAltDigitLast = 0x83;
constexpr uint8_t kAltDigitOffset = 0x76;

uint8_t PhysicalScan(PcKey key) {
  if (key == PcKey::F11) return 0x57;
  if (key == PcKey::F12) return 0x58;
  return PcKeyScan(key, PcVariant::Plain);
}

uint8_t ModifierOf(PcVariant v) {
  switch (v) {
    case PcVariant::Shift: return kScanLeftShift;
    case PcVariant::Ctrl: return kScanLeftCtrl;
    case PcVariant::Alt: return kScanLeftAlt;
    case PcVariant::Plain: break;
  }
  return 0;
}

bool CharacterStroke(uint8_t c, KeyStroke* stroke) {
  // The character keys of the US layout are those the Alt forms are made with; Alt
  // moves the digit row to scan codes of their own (0x78-0x83 for 0x02-0x0D).
  for (const AltKeyForm& k : AltKeyForms) {
    if (k.plain < 0x20 || k.plain == 0x7F) continue;  // Esc, Backspace, Enter: below
    const auto scan = static_cast<uint8_t>(k.scan >= 0x78 ? k.scan - 0x76 : k.scan);
    if (k.plain == c) {
      *stroke = KeyStroke{scan, false, 0};
      return true;
    }
    if (k.shifted == c) {
      *stroke = KeyStroke{scan, false, kScanLeftShift};
      return true;
    }
  }
  for (const ControlKey& k : kControlKeys) {
    if (k.character == c) {
      *stroke = KeyStroke{k.scan, false, k.modifier};
      return true;
    }
  }
  // Ctrl with a letter.
  if (c < 0x01 || c > 0x1A || !CharacterStroke(static_cast<uint8_t>(c + 0x60), stroke))
    return false;
  stroke->modifier = kScanLeftCtrl;
  return true;
}

// An extended key: its scan code, plus 256 for the grey ones.
bool ExtendedStroke(unsigned code, KeyStroke* stroke) {
  const bool grey = code >= 256;
  const auto scan = static_cast<uint8_t>(code & 0xFF);
  PcKey key;
  PcVariant variant;
  if (!grey && scan == kExtendedKeypadEnter) {
    *stroke = KeyStroke{0x1C, true, 0};
    return true;
  }
  if (FindPcKey(scan, key, variant)) {
    // Alt with a cursor key comes from the grey keys: Alt on the keypad enters codes.
    const bool greyKey = grey || (IsCursorOrEditingKey(key) && variant == PcVariant::Alt);
    *stroke = KeyStroke{PhysicalScan(key), greyKey, ModifierOf(variant)};
    return true;
  }
  if (grey) return false;
  if (FindAltKeyForm(scan) != nullptr) {
    const uint8_t physical = scan >= kAltDigitFirst && scan <= kAltDigitLast
                                 ? static_cast<uint8_t>(scan - kAltDigitOffset)
                                 : scan;
    *stroke = KeyStroke{physical, false, kScanLeftAlt};
    return true;
  }
  if (scan == kExtendedBackTab) {
    *stroke = KeyStroke{0x0F, false, kScanLeftShift};
    return true;
  }
  if (scan == 0 || scan > kLastPlainScan) return false;
  *stroke = KeyStroke{scan, false, 0};
  return true;
}

uint8_t KeyCodeOf(const KeyStroke& s) {
  if (s.grey)
    for (const GreyKeyCode& g : kGreyKeyCodes)
      if (g.scan == s.scan) return g.keyCode;
  return s.scan;
}

}  // namespace

bool KeyTextStroke(const std::string& keyText, KeyStroke* stroke) {
  constexpr char kEsc = 0x1B;
  if (keyText.size() == 1) return CharacterStroke(static_cast<uint8_t>(keyText[0]), stroke);
  if (keyText == std::string(2, kEsc)) return CharacterStroke(0x1B, stroke);
  if (keyText.size() != 4 || keyText[0] != kEsc) return false;
  unsigned code = 0;
  for (size_t i = 1; i < 4; ++i) {
    if (keyText[i] < '0' || keyText[i] > '9') return false;
    code = code * 10 + static_cast<unsigned>(keyText[i] - '0');
  }
  return code < 512 && ExtendedStroke(code, stroke);
}

std::string StrokeBytes(const KeyStroke& stroke, RawKeyCodes codes) {
  std::string out;
  const auto put = [&out](uint8_t b) { out += static_cast<char>(b); };
  const bool scanCodes = codes == RawKeyCodes::ScanCodes;
  const uint8_t key = scanCodes ? stroke.scan : KeyCodeOf(stroke);
  const bool prefix = scanCodes && stroke.grey;
  if (stroke.modifier) put(stroke.modifier);
  if (prefix) put(0xE0);
  put(key);
  if (prefix) put(0xE0);
  put(static_cast<uint8_t>(key | 0x80));
  if (stroke.modifier) put(static_cast<uint8_t>(stroke.modifier | 0x80));
  return out;
}

std::string KeyTextBytes(const std::string& keyText, RawKeyCodes codes) {
  KeyStroke stroke;
  if (!KeyTextStroke(keyText, &stroke)) return "";
  return StrokeBytes(stroke, codes);
}

}  // namespace telmox
