// SPDX-License-Identifier: MIT
#include "netrelay/keytranslator.h"

#include <cstring>
#include <string_view>

#include "common/cp437.h"
#include "common/scancodes.h"

namespace telmox {
namespace {

constexpr char kEsc = 0x1B;
constexpr uint16_t kShiftKeys = 0x0003;  // right or left Shift
constexpr uint16_t kAltKey = 0x0008;

// Runs of consecutive scan codes and their key letters. Each key is sent as ESC + letter
// for every letter of prefix, its own letter and suffix: the prefix chooses the engine's
// modifier mode (s Shift, l Ctrl, a Alt) and the suffix puts it back to Shift.
struct LetterRun {
  uint8_t firstScan;
  std::string_view letters;  // one per scan code, from firstScan on
  std::string_view prefix;
  std::string_view suffix;
};
// clang-format off
constexpr LetterRun kLetterRuns[] = {
  {0x0F, "t", "s", ""},                      // Shift-Tab
  {0x3B, "1234567890", "", ""},              // F1-F10
  {0x85, "-=", "", ""},                      // F11, F12
  {0x54, "!@#$%^&*()", "s", ""},             // Shift-F1..F10
  {0x87, "_+", "s", ""},                     // Shift-F11, F12
  {0x5E, "!@#$%^&*()", "l", "s"},            // Ctrl-F1..F10
  {0x89, "_+", "l", "s"},                    // Ctrl-F11, F12
  {0x68, "!@#$%^&*()", "a", "s"},            // Alt-F1..F10
  {0x8B, "_+", "a", "s"},                    // Alt-F11, F12
  {0x47, "hwu", "s", ""},                    // Home, Up, PageUp
  {0x4B, "<", "s", ""}, {0x4D, ">", "s", ""},  // Left, Right
  {0x4F, "ezn", "s", ""},                    // End, Down, PageDown
  {0x52, "id", "s", ""},                     // Insert, Delete
  {0x77, "h", "l", "s"}, {0x8D, "w", "l", "s"}, {0x84, "u", "l", "s"},  // Ctrl-Home, Up, PageUp
  {0x73, "<>", "l", "s"},                    // Ctrl-Left, Right
  {0x75, "e", "l", "s"}, {0x91, "z", "l", "s"}, {0x76, "n", "l", "s"},  // Ctrl-End, Down, PageDown
  {0x92, "id", "l", "s"},                    // Ctrl-Insert, Delete
  {0x97, "hwu", "a", "s"},                   // Alt-Home, Up, PageUp
  {0x9B, "<", "a", "s"}, {0x9D, ">", "a", "s"},  // Alt-Left, Right
  {0x9F, "ezn", "a", "s"},                   // Alt-End, Down, PageDown
  {0xA2, "id", "a", "s"},                    // Alt-Insert, Delete
};

// Alt combinations of character keys: scan code runs and the letter sent after ESC.
struct AltRun {
  uint8_t firstScan;
  std::string_view letters;
};
constexpr AltRun kAltRuns[] = {
  {0x0E, "\x08"}, {0x1C, "\x0D"}, {0x01, "\x1B"},
  {0x10, "QWERTYUIOP"}, {0x1E, "ASDFGHJKL"}, {0x2C, "ZXCVBNM"},
};
// clang-format on

void SendKeyCode(char letter, std::string& out) {
  out += kEsc;
  out += letter;
}

bool LetterKey(uint8_t scan, std::string& out) {
  for (const LetterRun& run : kLetterRuns) {
    if (scan < run.firstScan || static_cast<size_t>(scan - run.firstScan) >= run.letters.size()) continue;
    for (char c : run.prefix) SendKeyCode(c, out);
    SendKeyCode(run.letters[scan - run.firstScan], out);
    for (char c : run.suffix) SendKeyCode(c, out);
    return true;
  }
  return false;
}

void AltCombination(uint8_t scan, std::string& out) {
  for (const AltRun& run : kAltRuns) {
    if (scan >= run.firstScan && static_cast<size_t>(scan - run.firstScan) < run.letters.size()) {
      SendKeyCode(run.letters[scan - run.firstScan], out);
      return;
    }
  }
}

}  // namespace

void KeyTranslator::Translate(const TerminalInput& input, std::string& out) {
  if (input.kind == TerminalInput::Kind::Key) Key(input.packet, out);
}

void KeyTranslator::Key(const KeyPacket& k, std::string& out) {
  std::string bytes;
  KeyBytes(k, bytes);
  if (bytes.empty()) return;
  // Esc then a key sent as ESC + letter: a second ESC ends the pending escape as the Esc
  // key, so the key's own ESC starts its code instead of pairing with the lone one. Esc
  // then a character stays an engine command (Esc y), and Esc Esc stays one Esc key.
  const bool escKey = bytes.find_first_not_of(kEsc) == std::string::npos;
  if (escPending_ && bytes[0] == kEsc && !escKey) bytes.insert(bytes.begin(), kEsc);
  Track(bytes);
  out += bytes;
}

void KeyTranslator::Track(std::string_view sent) {
  for (char b : sent) {
    if (escPending_ && b != kEsc) {
      if (!escBracket_ && b == '[')
        escBracket_ = true;
      else
        escPending_ = escBracket_ = false;
    } else if (b == kEsc) {
      escPending_ = !escPending_;
      escBracket_ = false;
    }
  }
}

void KeyTranslator::KeyBytes(const KeyPacket& k, std::string& out) {
  if (k.driverFlags & kDriverRelease) return;
  if (k.monitorFlags & kMonitorFlush) return;
  if (k.keyStatus == kKeyStatusExtended) {
    if (k.charCode == 0 || k.charCode == 0xE0) {
      if (!LetterKey(k.scanCode, out)) AltCombination(k.scanCode, out);
      return;
    }
    // The keypad Enter key is Enter: a lone ESC would leave the engine waiting for a
    // command letter and then open its key help.
    if (k.charCode == 0x0D && k.scanCode == kScanKeypadEnter) {
      out += '\r';
      return;
    }
    return Character(k.charCode, out);
  }
  // Alt with a character key: the terminal sends the character, the PC keyboard sends
  // character 0 and the key's scan code, which is what the engine knows.
  if ((k.shiftState & kAltKey) && k.charCode < 0x80) return AltCombination(k.scanCode, out);
  if (options_.commandKey != kNoCommandKey) {
    if (k.charCode == options_.commandKey) {
      // After the command key the engine waits for a command byte: the key's own code,
      // which means nothing there, ends that wait, and the key follows as a character.
      out += escPending_ ? std::string(2, static_cast<char>(k.charCode)) : std::string(1, kEsc);
      return;
    }
    if (k.charCode == static_cast<uint8_t>(kEsc)) {
      // ESC ESC is the Esc key; after the command key one more ESC makes the pair.
      out += kEsc;
      if (!escPending_) out += kEsc;
      return;
    }
  }
  if (k.charCode == static_cast<uint8_t>(kEsc)) {
    out += kEsc;
    if (options_.doubleEsc && (k.shiftState & kShiftKeys) == 0) out += kEsc;
    return;
  }
  Character(k.charCode, out);
}

void KeyTranslator::Character(uint8_t c, std::string& out) {
  if (!options_.utf8Input) {
    out += static_cast<char>(c);
    return;
  }
  if ((c & 0xC0) == 0x80) {  // continuation byte
    if (continuationLeft_ == 0) {
      out += '?';
      return;
    }
    codePoint_ = (codePoint_ << 6) | (c & 0x3F);
    if (--continuationLeft_ > 0) return;
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = codePoint_ >= kLeast[sequenceLength_] && codePoint_ <= 0x10FFFF &&
                       (codePoint_ < 0xD800 || codePoint_ > 0xDFFF);
    // Only characters with a CP437 code of 0x80 and above: the PC glyphs of the control
    // codes (a left arrow is 0x1B) would reach the engine as Ctrl keys or as ESC.
    const uint8_t cp = valid ? UnicodeToCp437(codePoint_, '?') : '?';
    out += static_cast<char>(cp >= 0x80 ? cp : '?');
    return;
  }
  if (continuationLeft_ > 0) {  // a sequence cut short
    out += '?';
    continuationLeft_ = 0;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  if ((c & 0xE0) == 0xC0) {
    sequenceLength_ = 2;
    codePoint_ = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    sequenceLength_ = 3;
    codePoint_ = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    sequenceLength_ = 4;
    codePoint_ = c & 0x07;
  } else {
    out += '?';
    return;
  }
  continuationLeft_ = sequenceLength_ - 1;
}

bool EscDoublingRequested(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return false;
  char up[11] = {};
  std::strncpy(up, argv[1], 10);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::strncmp(up, "-E", 10) == 0;
}

}  // namespace telmox
