// SPDX-License-Identifier: MIT
// Key texts into what a real keyboard sends for them, for a console whose program reads
// the keyboard raw: the key (its scan code, whether it is a grey key that comes after
// 0xE0) and the modifier held around it (Shift, Ctrl or Alt), then the bytes: make and
// break codes (raw mode) or Linux key codes for press and release (medium-raw). US
// layout. Pure tables and look-ups; the driver types the bytes.
#pragma once
#include <cstdint>
#include <string>

#include "platform/rawconsole.h"

namespace telmox {

inline constexpr uint8_t kScanLeftShift = 0x2A;
inline constexpr uint8_t kScanLeftCtrl = 0x1D;
inline constexpr uint8_t kScanLeftAlt = 0x38;

struct KeyStroke {
  uint8_t scan = 0;      // set 1 make code of the key
  bool grey = false;     // 0xE0 comes first
  uint8_t modifier = 0;  // make code of the modifier held, 0 for none
};

// The keystroke a key text stands for; false for a text no key of the keyboard makes.
bool KeyTextStroke(const std::string& keyText, KeyStroke* stroke);
// The bytes the keyboard sends for a keystroke, pressed and released.
std::string StrokeBytes(const KeyStroke& stroke, RawKeyCodes codes);
// Both: "" when no key makes the text.
std::string KeyTextBytes(const std::string& keyText, RawKeyCodes codes);

}  // namespace telmox
