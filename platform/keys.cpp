// SPDX-License-Identifier: MIT
#include "platform/keys.h"

#include "common/cp437.h"

#include "common/scancodes.h"

namespace telmox {
namespace {

// Prefix byte for Alt-modified characters and the start of every sequence that the decoder
// collects.
constexpr uint8_t kEsc = 0x1B;
constexpr uint16_t kShiftBits = 0x0003;  // right or left Shift
constexpr uint16_t kCtrlBit = 0x0004;
constexpr uint16_t kAltBit = 0x0008;

// How xterm sends each function, cursor and editing key. final: the letter of
// ESC [ 1;m x (and of ESC O x where ss3 says so); tilde: n of ESC [ n ~ / ESC [ n;m ~.
struct XtermForm {
  PcKey key;
  // Each entry sets exactly one of final and tilde and leaves the other 0; EncodePcKey,
  // FormByFinal and KeyByTilde treat 0 as absent.
  uint8_t final;
  uint8_t tilde;
  bool cursor;  // plain form follows the cursor-key mode (ESC [ x or ESC O x)
};
// clang-format off
constexpr XtermForm kXtermForms[kPcKeyCount] = {
  {PcKey::F1, 'P', 0, false},  {PcKey::F2, 'Q', 0, false},  {PcKey::F3, 'R', 0, false},
  {PcKey::F4, 'S', 0, false},  {PcKey::F5, 0, 15, false},   {PcKey::F6, 0, 17, false},
  {PcKey::F7, 0, 18, false},   {PcKey::F8, 0, 19, false},   {PcKey::F9, 0, 20, false},
  {PcKey::F10, 0, 21, false},  {PcKey::F11, 0, 23, false},  {PcKey::F12, 0, 24, false},
  {PcKey::Up, 'A', 0, true},   {PcKey::Down, 'B', 0, true}, {PcKey::Right, 'C', 0, true},
  {PcKey::Left, 'D', 0, true}, {PcKey::Insert, 0, 2, false}, {PcKey::Delete, 0, 3, false},
  {PcKey::Home, 'H', 0, true}, {PcKey::End, 'F', 0, true},  {PcKey::PageUp, 0, 5, false},
  {PcKey::PageDown, 0, 6, false},
};
// clang-format on

// ESC [ n ~ numbers that other terminals use besides xterm's own.
struct TildeAlias {
  uint8_t number;
  PcKey key;
};
// KeyByTilde checks these only after kXtermForms, so they never override xterm's own numbers. 1
// and 4 are also the Home and End strings that EncodeLinuxKey's table emits.
constexpr TildeAlias kTildeAliases[] = {
    {1, PcKey::Home}, {4, PcKey::End}, {7, PcKey::Home}, {8, PcKey::End}};

// Linux console F1-F5: ESC [ [ A .. ESC [ [ E.
constexpr PcKey kConsoleFkeys[] = {PcKey::F1, PcKey::F2, PcKey::F3, PcKey::F4, PcKey::F5};

// The Backspace key's character and scan code; the terminal sends it as DEL.
constexpr uint8_t kBackspaceChar = 0x08;
constexpr uint8_t kDel = 0x7F;
// CharKey gives a received 0x08 byte this scan code instead of kScanBackspace. EncodeKey therefore
// sends it back as 0x08 rather than turning it into DEL.
constexpr uint8_t kScanH = 0x23;

bool IsExtended(const KeyPacket& k) { return (k.keyStatus & 0x02) != 0; }

// Writes ESC [ number, then ;param only when a modifier is present, then the final byte. For
// example, 15, param 5, '~' gives ESC [15;5~.
void AppendModified(std::string& out, uint8_t number, int param, uint8_t final) {
  out += "\x1b[";
  out += std::to_string(number);
  if (param > 1) {
    out += ';';
    out += std::to_string(param);
  }
  out += static_cast<char>(final);
}

void EncodePcKey(PcKey key, PcVariant variant, uint16_t shiftState, KeyEncoderModes modes,
                 std::string& out) {
  const bool shift = variant == PcVariant::Shift || (shiftState & kShiftBits);
  const bool alt = variant == PcVariant::Alt || (shiftState & kAltBit);
  const bool ctrl = variant == PcVariant::Ctrl || (shiftState & kCtrlBit);
  // xterm's modifier parameter is 1 plus the sum of the held modifiers (Shift 1, Alt 2, Ctrl 4). A
  // modifier counts whether it comes from the scan code's variant or from shiftState. Ctrl+Shift
  // gives 6.
  const int param = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  const XtermForm& form = kXtermForms[static_cast<int>(key)];
  // Tilde keys always use the numbered form, even unmodified: F5 is ESC [15~ and Ctrl-F5 is ESC
  // [15;5~.
  if (form.tilde != 0) return AppendModified(out, form.tilde, param, '~');
  // Letter keys with a modifier take the fixed number 1. Shift-Up becomes ESC [1;2A and Alt-F1
  // becomes ESC [1;3P.
  if (param > 1) return AppendModified(out, 1, param, form.final);
  // Unmodified cursor keys, Home and End follow application cursor mode: Up is ESC [A normally and
  // ESC OA in that mode. F1-F4 are not cursor keys, so they are always ESC O P..S.
  out += (form.cursor && !modes.applicationCursor) ? "\x1b[" : "\x1bO";
  out += static_cast<char>(form.final);
}

}  // namespace

void EncodeKey(const KeyPacket& k, KeyEncoderModes modes, std::string& out) {
  if (k.driverFlags & kDriverRelease) return;
  if (k.monitorFlags & kMonitorFlush) return;
  if ((k.keyStatus & kKeyStatusFinal) == 0) return;
  const bool alt = (k.shiftState & kAltBit) != 0;

  // Plain characters, and extended packets that still carry a real character (such as keypad
  // Enter), are sent as bytes. Extended packets whose character is 0 or 0xE0 fall through to the
  // PC-key lookup.
  if (!IsExtended(k) || (k.charCode != 0 && k.charCode != 0xE0)) {
    if (IsExtended(k) && k.charCode == 0x0D && k.scanCode == kScanKeypadEnter) {
      out += modes.applicationKeypad ? "\x1bOM" : "\r";
      return;
    }
    if (alt) out += static_cast<char>(kEsc);
    uint8_t c = k.charCode;
    // Only the Backspace key's scan code becomes DEL; Ctrl-H keeps sending 0x08.
    if (c == kBackspaceChar && k.scanCode == kScanBackspace) c = kDel;
    // The Alt ESC has already been written, so Alt with a high character sends ESC followed by the
    // UTF-8 bytes.
    if (c >= 0x80 && modes.cp437Characters) {
      // The caller's keys carry PC code-page characters; the session's programs read UTF-8.
      char utf8[4];
      out.append(utf8, Cp437ToUtf8(c, utf8));
      return;
    }
    out += static_cast<char>(c);
    return;
  }

  PcKey key;
  PcVariant variant;
  if (FindPcKey(k.scanCode, key, variant))
    return EncodePcKey(key, variant, k.shiftState, modes, out);
  // An extended Tab is Shift-Tab, the same packet the decoder builds from ESC [ Z.
  if (k.scanCode == kScanTab) {
    out += "\x1b[Z";
    return;
  }
  // An extended packet with 0xE0 that is not a PC key has no terminal form.
  if (k.charCode != 0) return;
  // Alt combinations with no character of their own are sent as ESC followed by the plain or
  // shifted character from the Alt-key table.
  if (const AltKeyForm* a = FindAltKeyForm(k.scanCode)) {
    out += static_cast<char>(kEsc);
    out += static_cast<char>((k.shiftState & kShiftBits) ? a->shifted : a->plain);
  }
}

std::string EncodeKey(const KeyPacket& packet, KeyEncoderModes modes) {
  std::string out;
  EncodeKey(packet, modes, out);
  return out;
}

namespace {

// Turns one received byte into the packet a keyboard would give. DEL is the Backspace key, and
// control bytes other than CR and Tab get Ctrl, so a lone ESC also carries Ctrl. Capital letters
// get right Shift. The packet is never marked extended.
KeyPacket CharKey(uint8_t b, bool alt) {
  KeyPacket k;
  k.keyStatus = kKeyStatusFinal;
  if (b == kDel) {
    k.charCode = kBackspaceChar;
    k.scanCode = kScanBackspace;
  } else if (b == kBackspaceChar) {
    k.charCode = kBackspaceChar;  // Ctrl-H, told apart from the Backspace key
    k.scanCode = kScanH;
    k.shiftState = kShiftCtrl;
  } else {
    k.charCode = b;
    k.scanCode = ScanCodeTable[b];
    if (b < 0x20 && b != 0x0D && b != 0x09)
      k.shiftState = kShiftCtrl;
    else if (b >= 'A' && b <= 'Z')
      k.shiftState = kShiftRight;
  }
  if (alt) k.shiftState |= kShiftAlt;
  return k;
}

KeyPacket ExtendedKey(uint8_t charCode, uint8_t scan, uint16_t shiftState) {
  KeyPacket k;
  k.charCode = charCode;
  k.scanCode = scan;
  k.keyStatus = kKeyStatusExtended;
  k.shiftState = shiftState;
  return k;
}

// xterm modifier parameter (1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8) to a packet.
KeyPacket PcKeyPacket(PcKey key, int param) {
  const int bits = param - 1;
  // Meta (8) is folded into Alt. For example, param 6 gives bits 5, which is Shift and Ctrl.
  const bool shift = bits & 1, alt = bits & (2 | 8), ctrl = bits & 4;
  // Only one variant can be chosen for the scan code, so Ctrl wins over Alt, and Alt wins over
  // Shift. shiftState still records every modifier that is held.
  const PcVariant variant = ctrl    ? PcVariant::Ctrl
                            : alt   ? PcVariant::Alt
                            : shift ? PcVariant::Shift
                                    : PcVariant::Plain;
  // Gives cursor and editing keys 0xE0 except in their Alt variant, and function keys 0. Either
  // way EncodeKey takes its extended-key branch.
  const uint8_t charCode =
      IsCursorOrEditingKey(key) && variant != PcVariant::Alt ? 0xE0 : 0x00;
  uint16_t state = 0;
  if (shift) state |= kShiftRight;
  if (ctrl) state |= kShiftCtrl;
  if (alt) state |= kShiftAlt;
  return ExtendedKey(charCode, PcKeyScan(key, variant), state);
}

// ESC followed by b, as Alt-b; false when b does not make an Alt key.
bool AltKey(uint8_t b, KeyPacket& k) {
  // Alt-letter becomes an extended packet with no character. A capital letter also sets right
  // Shift, so ESC A decodes as Alt-Shift-A.
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
    const bool upper = b <= 'Z';
    k = ExtendedKey(0, ScanCodeTable[b], upper ? kShiftAlt | kShiftRight : kShiftAlt);
    return true;
  }
  for (const AltKeyForm& a : AltKeyForms) {
    if (a.scan >= 0x78 && a.plain == b) {  // Alt-digit, Alt--, Alt-=
      k = ExtendedKey(0, a.scan, kShiftAlt);
      return true;
    }
  }
  if (b == kDel) {
    k = ExtendedKey(0, kScanBackspace, kShiftAlt);
    return true;
  }
  if (b == 0x0D) {
    k = ExtendedKey(0, kScanEnter, kShiftAlt);
    return true;
  }
  // Returning false makes EscByte emit the Esc key and then handle b on its own.
  if (b == 0 || b == kEsc || b >= 0x80) return false;
  // Other printable and control bytes keep their character and gain the Alt bit.
  k = CharKey(b, true);
  return true;
}

// Parameters of a CSI or SS3 key sequence: digits separated by ';'. False for
// anything else (private markers, intermediates, more than two numbers).
bool ParseParams(std::string_view s, int p[2], int& count) {
  // An empty parameter string is valid and has count 0.
  count = 0;
  p[0] = p[1] = 0;
  if (s.empty()) return true;
  count = 1;
  for (char c : s) {
    if (c == ';') {
      if (++count > 2) return false;
    } else if (c >= '0' && c <= '9') {
      // Empty fields stay 0: "1;5" gives p = {1, 5} with count 2, and ";5" gives {0, 5}.
      int& v = p[count - 1];
      v = v * 10 + (c - '0');
      // The 999 cap rejects absurd numbers before the int can overflow.
      if (v > 999) return false;
    } else {
      return false;
    }
  }
  return true;
}

// This range covers 1 plus any combination of the Shift, Alt, Ctrl and Meta bits.
bool ValidModifier(int m) { return m >= 1 && m <= 16; }

// Entries with final 0 are skipped, so tilde-only keys never match a letter.
const XtermForm* FormByFinal(uint8_t final) {
  for (const XtermForm& f : kXtermForms)
    if (f.final != 0 && f.final == final) return &f;
  return nullptr;
}

bool KeyByTilde(int n, PcKey& key) {
  for (const XtermForm& f : kXtermForms) {
    if (f.tilde != 0 && f.tilde == n) {
      key = f.key;
      return true;
    }
  }
  for (const TildeAlias& a : kTildeAliases) {
    if (a.number == n) {
      key = a.key;
      return true;
    }
  }
  return false;
}

// Longest CSI or SS3 sequence collected before it is passed on raw.
constexpr size_t kMaxSequence = 64;
// Size of each piece in which an OSC string is passed on.
constexpr size_t kMaxString = 4096;

}  // namespace

// Emits the press and then its release, both stamped with the time of the current Feed or Timeout.
void TerminalKeyDecoder::Key(KeyPacket k, std::vector<TerminalInput>& out) {
  k.timeMs = nowMs_;
  k.driverFlags = 0;
  TerminalInput in;
  in.kind = TerminalInput::Kind::Key;
  in.packet = k;
  out.push_back(in);
  in.packet.driverFlags = kDriverRelease;
  out.push_back(std::move(in));
}

// Empty byte strings produce no result.
void TerminalKeyDecoder::Raw(std::string bytes, std::vector<TerminalInput>& out) {
  if (bytes.empty()) return;
  TerminalInput in;
  in.kind = TerminalInput::Kind::Raw;
  in.raw = std::move(bytes);
  out.push_back(std::move(in));
}

void TerminalKeyDecoder::Feed(const uint8_t* data, size_t len, uint32_t nowMs,
                              std::vector<TerminalInput>& out) {
  // Resolving first uses the old lastByteMs_, so a stale ESC is not joined to new bytes that
  // arrive after the time-out.
  Timeout(nowMs, out);
  nowMs_ = nowMs;
  for (size_t i = 0; i < len; ++i) Byte(data[i], out);
  // Set only when bytes arrived, so the time-out counts from the last Feed that had data.
  if (len > 0) lastByteMs_ = nowMs;
}

void TerminalKeyDecoder::Timeout(uint32_t nowMs, std::vector<TerminalInput>& out) {
  // The unsigned subtraction stays correct across wraparound. With lastByteMs_ 100 and a 50 ms
  // time-out, 149 waits and 150 resolves.
  if (state_ == State::Ground || nowMs - lastByteMs_ < escTimeoutMs_) return;
  nowMs_ = nowMs;
  Abandon(out);
}

uint32_t TerminalKeyDecoder::MsUntilTimeout(uint32_t nowMs) const {
  if (state_ == State::Ground) return 0;
  // With last byte at 100, a timeout of 50 and now at 130, this returns 20.
  const uint32_t waited = nowMs - lastByteMs_;
  return waited >= escTimeoutMs_ ? 0 : escTimeoutMs_ - waited;
}

void TerminalKeyDecoder::Abandon(std::vector<TerminalInput>& out) {
  const State was = state_;
  // The member is cleared after the move because a moved-from string's contents are unspecified.
  std::string seq = std::move(seq_);
  seq_.clear();
  state_ = State::Ground;
  if (was == State::Esc) return Key(CharKey(kEsc, false), out);
  KeyPacket k;
  // A bare introducer, such as ESC [, ESC O or ESC ], is read as Alt-[, Alt-O (with Shift) or
  // Alt-]. Anything else that was collected goes out raw.
  const bool escAndOneByte =
      seq.size() == 2 && (was == State::Csi || was == State::Ss3 || was == State::OscStart);
  if (escAndOneByte && AltKey(static_cast<uint8_t>(seq[1]), k)) return Key(k, out);
  Raw(std::move(seq), out);
}

void TerminalKeyDecoder::Byte(uint8_t b, std::vector<TerminalInput>& out) {
  switch (state_) {
    case State::Ground:
      if (b == kEsc) {
        seq_.assign(1, static_cast<char>(kEsc));
        state_ = State::Esc;
      } else {
        Key(CharKey(b, false), out);
      }
      return;
    case State::Esc:
      return EscByte(b, out);
    case State::Csi:
    case State::CsiBracket:
      return CsiByte(b, out);
    case State::Ss3:
      return Ss3Byte(b, out);
    case State::OscStart:
    case State::Osc:
    case State::OscEsc:
      return OscByte(b, out);
    case State::Mouse:
      // Mouse report bytes are taken whatever their value, because any byte can be a coordinate.
      seq_ += static_cast<char>(b);
      if (--mouseBytesLeft_ == 0) {
        state_ = State::Ground;
        Raw(std::move(seq_), out);
        seq_.clear();
      }
      return;
  }
}

void TerminalKeyDecoder::EscByte(uint8_t b, std::vector<TerminalInput>& out) {
  if (b == '[' || b == 'O' || b == ']') {
    seq_ += static_cast<char>(b);
    state_ = b == '[' ? State::Csi : b == 'O' ? State::Ss3 : State::OscStart;
    return;
  }
  state_ = State::Ground;
  seq_.clear();
  KeyPacket k;
  if (AltKey(b, k)) return Key(k, out);
  // ESC before ESC, NUL or a high byte: the Esc key, then the byte on its own.
  Key(CharKey(kEsc, false), out);
  // b is handled again from Ground. In ESC ESC [ A, the first ESC is the Esc key and the second
  // starts Up.
  Byte(b, out);
}

bool TerminalKeyDecoder::SequenceByte(uint8_t b, uint8_t low, std::vector<TerminalInput>& out) {
  // low is 0x20 for CSI, which admits intermediate bytes, and 0x30 for SS3, which admits only
  // parameter bytes.
  if (b >= low && b <= 0x3F) {
    seq_ += static_cast<char>(b);
    if (seq_.size() > kMaxSequence) {
      state_ = State::Ground;
      Raw(std::move(seq_), out);
      seq_.clear();
    }
    return true;
  }
  // Control bytes, DEL and high bytes cannot be part of a sequence. The sequence is abandoned and
  // then b is handled from Ground.
  if (b < 0x40 || b > 0x7E) {  // not part of a sequence: give up on it
    Abandon(out);
    Byte(b, out);
    return true;
  }
  return false;
}

void TerminalKeyDecoder::CsiByte(uint8_t b, std::vector<TerminalInput>& out) {
  if (state_ == State::CsiBracket) {
    state_ = State::Ground;
    // The Linux console sends F1-F5 as ESC [ [ A..E.
    if (b >= 'A' && b <= 'E') {
      seq_.clear();
      return Key(PcKeyPacket(kConsoleFkeys[b - 'A'], 1), out);
    }
    Raw(std::move(seq_), out);
    seq_.clear();
    return Byte(b, out);
  }
  // The seq_.size() == 2 test means a second '[' counts only directly after ESC [.
  if (seq_.size() == 2 && b == '[') {
    seq_ += '[';
    state_ = State::CsiBracket;
    return;
  }
  // M counts as a mouse report only right after ESC [; with parameters it is an ordinary final
  // byte.
  if (seq_.size() == 2 && b == 'M') {  // X10 mouse report: three raw bytes follow
    seq_ += 'M';
    state_ = State::Mouse;
    mouseBytesLeft_ = 3;
    return;
  }
  if (SequenceByte(b, 0x20, out)) return;  // parameter and intermediate bytes
  state_ = State::Ground;
  std::string seq = std::move(seq_);
  seq_.clear();
  int p[2];
  int count;
  // The substr(2) skips the ESC [ prefix.
  const bool numeric = ParseParams(std::string_view(seq).substr(2), p, count);
  KeyPacket k;
  bool isKey = false;
  if (numeric && b == '~' && count >= 1) {
    PcKey key;
    // With ESC [ 15 ; 5 ~, KeyByTilde finds F5 and m is 5, so the result is Ctrl-F5.
    const int m = count == 2 ? p[1] : 1;
    if (KeyByTilde(p[0], key) && ValidModifier(m)) {
      k = PcKeyPacket(key, m);
      isKey = true;
    }
  } else if (numeric && b == 'Z' && count == 0) {
    k = ExtendedKey(0, kScanTab, kShiftRight);
    isKey = true;
  } else if (const XtermForm* f = numeric ? FormByFinal(b) : nullptr) {
    // Cursor keys, Home and End plain or as 1;m; F1-F4 only as 1;m (ESC [ P alone is
    // no key).
    if (count == 0 && f->cursor) {
      k = PcKeyPacket(f->key, 1);
      isKey = true;
    } else if (count == 2 && p[0] == 1 && ValidModifier(p[1])) {
      k = PcKeyPacket(f->key, p[1]);
      isKey = true;
    }
  }
  if (isKey) return Key(k, out);
  // An unrecognised sequence goes out raw with its final byte included.
  seq += static_cast<char>(b);
  Raw(std::move(seq), out);
}

void TerminalKeyDecoder::Ss3Byte(uint8_t b, std::vector<TerminalInput>& out) {
  if (SequenceByte(b, 0x30, out)) return;  // some terminals put a modifier here: ESC O 5 P
  state_ = State::Ground;
  std::string seq = std::move(seq_);
  seq_.clear();
  int p[2];
  int count;
  int m = 0;
  // ESC O P gives m 1 (F1), ESC O 5 P gives m 5 (Ctrl-F1), and ESC O 1;5 P gives the same. A parse
  // failure leaves m 0, which makes the sequence raw.
  if (ParseParams(std::string_view(seq).substr(2), p, count)) {
    if (count == 0) m = 1;
    else if (count == 1) m = p[0];
    else if (p[0] == 1) m = p[1];
  }
  if (ValidModifier(m)) {
    // Keypad Enter is recognised only without a modifier.
    if (b == 'M' && m == 1) return Key(ExtendedKey(0x0D, kScanKeypadEnter, 0), out);
    // Cursor keys are accepted in SS3 form whatever the cursor mode.
    if (const XtermForm* f = FormByFinal(b)) return Key(PcKeyPacket(f->key, m), out);
  }
  seq += static_cast<char>(b);
  Raw(std::move(seq), out);  // keypad keys in application mode and the like
}

void TerminalKeyDecoder::OscByte(uint8_t b, std::vector<TerminalInput>& out) {
  if (state_ == State::OscStart) {
    // Only a digit continues an OSC. Otherwise Abandon sees ESC ] and gives Alt-], and b is
    // handled afterwards.
    if (b < '0' || b > '9') {  // ESC ] typed: Alt-]
      Abandon(out);
      return Byte(b, out);
    }
    seq_ += static_cast<char>(b);
    state_ = State::Osc;
    return;
  }
  if (state_ == State::OscEsc) {
    if (b == '\\') {  // string terminator
      seq_ += '\\';
      state_ = State::Ground;
      Raw(std::move(seq_), out);
      seq_.clear();
      return;
    }
    // The string ended without its terminator; the ESC starts something new.
    seq_.pop_back();
    Raw(std::move(seq_), out);
    seq_.assign(1, static_cast<char>(kEsc));
    state_ = State::Esc;
    return Byte(b, out);
  }
  seq_ += static_cast<char>(b);
  if (b == 0x07) {
    state_ = State::Ground;
    Raw(std::move(seq_), out);
    seq_.clear();
  } else if (b == kEsc) {
    state_ = State::OscEsc;
  } else if (seq_.size() >= kMaxString) {
    Raw(std::move(seq_), out);  // pass a long string on in pieces
    seq_.clear();
  }
}

}  // namespace telmox
