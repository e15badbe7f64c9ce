// SPDX-License-Identifier: MIT
// Scan codes of the PC keyboard as key packets carry them: ScanCodeTable gives the scan
// code that accompanies a character, PcKeyScanCodes the four scan codes (plain, Shift,
// Ctrl, Alt) of each function, cursor and editing key, AltKeyForms the characters of the
// Alt keys. Shared by the remote input decoder (engine) and the key encoders and decoder
// (platform): tables and their look-ups.
#pragma once
#include <cstdint>

namespace telmox {

// Character code -> scan code; entries 0x80-0xFF are 0.
extern const uint8_t ScanCodeTable[256];

enum class PcKey : uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Right, Left, Insert, Delete, Home, End, PageUp, PageDown,
};
inline constexpr int kPcKeyCount = 22;

// Which modifier form of a key a scan code stands for.
enum class PcVariant : uint8_t { Plain, Shift, Ctrl, Alt };

struct PcKeyScans {
  PcKey key;
  uint8_t plain, shift, ctrl, alt;  // cursor/editing keys: shift == plain
};

// Indexed by PcKey.
extern const PcKeyScans PcKeyScanCodes[kPcKeyCount];

// Alt combinations of character keys travel as extended keys with character 0 and the
// key's scan code (US layout): the character each is made with, plain and shifted.
struct AltKeyForm {
  uint8_t scan;
  uint8_t plain;
  uint8_t shifted;
};
inline constexpr int kAltKeyFormCount = 51;
extern const AltKeyForm AltKeyForms[kAltKeyFormCount];
// The form of an Alt key's scan code; null for another scan code.
const AltKeyForm* FindAltKeyForm(uint8_t scan);

uint8_t PcKeyScan(PcKey key, PcVariant variant);
inline bool IsCursorOrEditingKey(PcKey key) { return key >= PcKey::Up; }

// Reverse look-up: which key and form a scan code is. Plain wins where the plain and
// Shift codes coincide. False for scan codes that are not function/cursor/editing keys.
bool FindPcKey(uint8_t scan, PcKey& key, PcVariant& variant);

inline constexpr uint8_t kScanEsc = 0x01;
inline constexpr uint8_t kScanBackspace = 0x0E;
inline constexpr uint8_t kScanTab = 0x0F;  // also BackTab (Shift-Tab) as an extended key
inline constexpr uint8_t kScanEnter = 0x1C;
inline constexpr uint8_t kScanKeypadEnter = 0xE0;  // with character CR, extended status

}  // namespace telmox
