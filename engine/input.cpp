// SPDX-License-Identifier: MIT
#include "engine/input.h"

#include "common/scancodes.h"

namespace telmox {
namespace {

// An ESC starts an escape; a second ESC before the command byte cancels it and is typed as a plain
// Esc key.
constexpr uint8_t kEsc = 0x1B;

// F-key letters: the plain letter always gives the unshifted key; the shifted letter
// gives the fkeyMode form.
struct FkeyLetter {
  uint8_t plain;
  uint8_t shifted;
  PcKey key;
};
// Digit-row letters map to F1..F12: ESC 5 always gives plain F5, ESC % gives F5 in the current
// fkeyMode form. The plain and shifted sets share no byte, so the order of the two tests does not
// matter.
constexpr FkeyLetter kFkeyLetters[] = {
    {'1', '!', PcKey::F1}, {'2', '@', PcKey::F2},  {'3', '#', PcKey::F3},
    {'4', '$', PcKey::F4}, {'5', '%', PcKey::F5},  {'6', '^', PcKey::F6},
    {'7', '&', PcKey::F7}, {'8', '*', PcKey::F8},  {'9', '(', PcKey::F9},
    {'0', ')', PcKey::F10}, {'-', '_', PcKey::F11}, {'=', '+', PcKey::F12},
};

// Cursor and editing letters; ansiFinal is the ESC [ final byte (0 = none).
struct CursorLetter {
  uint8_t letter;
  uint8_t ansiFinal;
  PcKey key;
};
// Only the four arrows have an ANSI final, so ESC [ A..D reach them; the editing keys come only by
// their letter.
constexpr CursorLetter kCursorLetters[] = {
    {'w', 'A', PcKey::Up},     {'z', 'B', PcKey::Down},   {'>', 'C', PcKey::Right},
    {'<', 'D', PcKey::Left},   {'i', 0, PcKey::Insert},   {'d', 0, PcKey::Delete},
    {'h', 0, PcKey::Home},     {'e', 0, PcKey::End},      {'u', 0, PcKey::PageUp},
    {'n', 0, PcKey::PageDown},
};

constexpr uint8_t kBackTabLetter = 't';

// Engine commands after ESC. needsTaskSwitch: ignored unless task switching is allowed.
struct CommandLetter {
  uint8_t byte;
  InputCommand command;
  ServiceRequest service;
  bool needsTaskSwitch;
};
// Searched only after the F-key, cursor, uppercase, BackTab, '[' and mode letters, so a byte
// matched there never gets here. ESC NUL lands here because Feed sends every non-ESC byte of a
// pending escape to CommandByte.
constexpr CommandLetter kCommandLetters[] = {
    {'y', InputCommand::RequestService, RequestServiceMenu, false},
    {0x09, InputCommand::RequestService, RequestTaskList, true},
    {0x80, InputCommand::RequestService, RequestChat, false},
    {0x81, InputCommand::RequestService, RequestSendFiles, false},
    {0x82, InputCommand::RequestService, RequestReceiveFiles, false},
    {'?', InputCommand::ShowStatus, RequestNone, false},
    {'b', InputCommand::ToggleBinaryMode, RequestNone, false},
    {' ', InputCommand::ForceUpdate, RequestNone, false},
    {'p', InputCommand::LogicalScreen, RequestNone, true},
    {'c', InputCommand::CtrlBreak, RequestNone, true},
    {0x03, InputCommand::TerminateSession, RequestNone, true},
    {0x00, InputCommand::AntiBlockOn, RequestNone, false},
    {0x01, InputCommand::AntiBlockOff, RequestNone, false},
    {0x06, InputCommand::PrinterAck, RequestNone, false},
    {0x15, InputCommand::PrinterNak, RequestNone, false},
};

struct ModeLetter {
  uint8_t byte;
  FkeyMode mode;
};
constexpr ModeLetter kModeLetters[] = {
    {'s', FkeyMode::Shift}, {'l', FkeyMode::Ctrl}, {'a', FkeyMode::Alt}};

struct ModeForm {
  PcVariant variant;
  uint16_t shiftWord;      // for shifted F-key letters and BackTab
  uint8_t cursorCharCode;  // charCode of cursor and editing keys
};
// Any mode that is not Ctrl or Alt gets the Shift form. For example, Ctrl gives the Ctrl variant,
// kShiftCtrl for F-keys and BackTab, and cursor charCode 0xE0, while Alt gives cursor charCode 0.
ModeForm FormOf(FkeyMode mode) {
  switch (mode) {
    case FkeyMode::Ctrl: return {PcVariant::Ctrl, kShiftCtrl, 0xE0};
    case FkeyMode::Alt: return {PcVariant::Alt, kShiftAlt, 0x00};
    case FkeyMode::Shift: break;
  }
  return {PcVariant::Shift, kShiftRight, 0xE0};
}

// The press and the release differ only in driverFlags and carry the same timeMs. k is a copy, so
// the caller's packet keeps its fields.
void Emit(DecodedInput& out, KeyPacket k, uint32_t millis) {
  k.monitorFlags = 0;
  k.nlsShift = 0;
  k.timeMs = millis;
  k.driverFlags = 0;
  out.hasKey = true;
  out.press = k;
  k.driverFlags = kDriverRelease;
  out.release = k;
}

void EmitExtended(DecodedInput& out, uint8_t charCode, uint8_t scan, uint16_t shift,
                  uint32_t millis) {
  KeyPacket k;
  k.charCode = charCode;
  k.scanCode = scan;
  k.keyStatus = kKeyStatusExtended;
  k.shiftState = shift;
  Emit(out, k, millis);
}

}  // namespace

// Values outside the enum give "?".
const char* InputCommandName(InputCommand c) {
  switch (c) {
    case InputCommand::None: return "None";
    case InputCommand::ShowKeyHelp: return "ShowKeyHelp";
    case InputCommand::RequestService: return "RequestService";
    case InputCommand::ShowStatus: return "ShowStatus";
    case InputCommand::ToggleBinaryMode: return "ToggleBinaryMode";
    case InputCommand::ForceUpdate: return "ForceUpdate";
    case InputCommand::LogicalScreen: return "LogicalScreen";
    case InputCommand::CtrlBreak: return "CtrlBreak";
    case InputCommand::TerminateSession: return "TerminateSession";
    case InputCommand::AntiBlockOn: return "AntiBlockOn";
    case InputCommand::AntiBlockOff: return "AntiBlockOff";
    case InputCommand::PrinterAck: return "PrinterAck";
    case InputCommand::PrinterNak: return "PrinterNak";
  }
  return "?";
}

// ScanCodeTable is indexed directly by the byte. For example, 0x01 and ESC get Ctrl, 'Q' gets
// right Shift, and CR, TAB, BS, 'q' and '1' get no shift.
void BuildCharPacket(KeyPacket& packet, uint8_t c) {
  packet.charCode = c;
  packet.scanCode = ScanCodeTable[c];
  if (c < 0x20 && c != 0x0D && c != 0x09 && c != 0x08)
    packet.shiftState = kShiftCtrl;
  else if (c >= 'A' && c <= 'Z')
    packet.shiftState = kShiftRight;
  else
    packet.shiftState = 0;
}

// Both times start at the construction time, so the first supervision check does not count time
// from zero.
RemoteInputDecoder::RemoteInputDecoder(uint32_t nowSeconds)
    : lastKeyTime(nowSeconds), lastLoopTime(nowSeconds) {}

DecodedInput RemoteInputDecoder::Feed(uint8_t b, InputTime now, bool allowTaskSwitch) {
  DecodedInput out;
  lastKeyTime = now.seconds;
  // A byte after a pending ESC is never typed; it is used up as a command or as an ANSI final.
  if (escPending_ && b != kEsc) {
    if (ansiBracket_)
      AnsiFinal(b, now.millis, out);
    else
      CommandByte(b, now.millis, allowTaskSwitch, out);
    return out;
  }
  // ESC toggles: the first sets pending and emits nothing, the second clears it and falls through,
  // so ESC ESC types one Esc.
  if (b == kEsc) {
    escPending_ = !escPending_;
    // ESC ESC ends whatever escape was pending, an unfinished ESC [ included.
    if (!escPending_) ansiBracket_ = false;
  }
  // A NUL outside an escape gives neither key nor command.
  if (b == 0 || escPending_) return out;
  KeyPacket k;
  BuildCharPacket(k, b);
  k.keyStatus = kKeyStatusFinal;
  Emit(out, k, now.millis);
  return out;
}

DecodedInput RemoteInputDecoder::Timeout(InputTime now) const {
  DecodedInput out;
  // The time-out needs strictly more than one second: with lastKeyTime 100, now 101 gives nothing
  // and 102 gives ShowKeyHelp.
  if (escPending_ && now.seconds - lastKeyTime > 1) out.command = InputCommand::ShowKeyHelp;
  return out;
}

void RemoteInputDecoder::CommandByte(uint8_t c, uint32_t millis, bool allowTaskSwitch,
                                     DecodedInput& out) {
  const ModeForm form = FormOf(fkeyMode_);
  // The escape ends here for every byte; only '[' sets it pending again below.
  escPending_ = false;

  for (const FkeyLetter& f : kFkeyLetters) {
    if (c == f.plain) return EmitExtended(out, 0, PcKeyScan(f.key, PcVariant::Plain), 0, millis);
    if (c == f.shifted)
      return EmitExtended(out, 0, PcKeyScan(f.key, form.variant), form.shiftWord, millis);
  }
  for (const CursorLetter& k : kCursorLetters) {
    if (c == k.letter)
      return EmitExtended(out, form.cursorCharCode, PcKeyScan(k.key, form.variant), 0, millis);
  }
  // Uppercase letters after ESC are Alt keys: ESC Q gives charCode 0, the scan code of 'Q' and
  // kShiftAlt.
  if (c >= 'A' && c <= 'Z') return EmitExtended(out, 0, ScanCodeTable[c], kShiftAlt, millis);
  if (c == kBackTabLetter) {
    // In Shift mode BackTab carries no shift word; Ctrl and Alt modes give it theirs.
    const uint16_t shift = fkeyMode_ == FkeyMode::Shift ? 0 : form.shiftWord;
    return EmitExtended(out, 0, kScanTab, shift, millis);
  }
  // The next non-ESC byte then goes to AnsiFinal instead of CommandByte.
  if (c == '[') {
    escPending_ = true;
    ansiBracket_ = true;
    return;
  }
  for (const ModeLetter& m : kModeLetters) {
    if (c == m.byte) {
      // The mode changes emit nothing and last until another mode letter.
      fkeyMode_ = m.mode;
      return;
    }
  }
  for (const CommandLetter& cmd : kCommandLetters) {
    if (c != cmd.byte) continue;
    // A gated command without task switching yields neither a command nor a key.
    if (cmd.needsTaskSwitch && !allowTaskSwitch) return;
    out.command = cmd.command;
    out.service = cmd.service;
    return;
  }
  // Any other command byte means nothing.
}

void RemoteInputDecoder::AnsiFinal(uint8_t c, uint32_t millis, DecodedInput& out) {
  escPending_ = false;
  ansiBracket_ = false;
  const ModeForm form = FormOf(fkeyMode_);
  for (const CursorLetter& k : kCursorLetters) {
    // The non-zero test keeps ESC [ NUL from matching the editing keys, whose ansiFinal is 0. An
    // unknown final ends the escape with no output.
    if (k.ansiFinal != 0 && c == k.ansiFinal)
      return EmitExtended(out, form.cursorCharCode, PcKeyScan(k.key, form.variant), 0, millis);
  }
}

}  // namespace telmox
