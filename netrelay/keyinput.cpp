// SPDX-License-Identifier: MIT
#include "netrelay/keyinput.h"

#include <string_view>

namespace telmox {
namespace {

constexpr uint8_t kEsc = 0x1B;

bool StartsSequence(uint8_t b) { return b == '[' || b == 'O'; }

// What can follow ESC O in a key a terminal sends: a cursor or function key's final, or
// a modifier digit before it.
bool Ss3KeyByte(uint8_t b) {
  constexpr std::string_view kFinals = "ABCDHFPQRSM";
  return (b >= '0' && b <= '9') || (b != 0 && kFinals.find(static_cast<char>(b)) != std::string_view::npos);
}

// The ESC at data[i] starts a key sequence: "[" follows, or "O" and a byte of such a
// key (vi's Esc O, opening a line, is typed as ESC O and text).
bool SequenceAt(const uint8_t* data, size_t n, size_t i) {
  if (i + 1 >= n || !StartsSequence(data[i + 1])) return false;
  return data[i + 1] == '[' || i + 2 >= n || Ss3KeyByte(data[i + 2]);
}

}  // namespace

void KeyInput::EscKeyNow(uint32_t nowMs, std::vector<TerminalInput>& out) {
  // The decoder's time-out is what makes a lone ESC the Esc key; it is brought forward.
  decoder_.Timeout(nowMs + escTimeoutMs_, out);
  escLast_ = false;
}

void KeyInput::Feed(const uint8_t* data, size_t n, uint32_t nowMs, std::vector<TerminalInput>& out) {
  if (!escAlone_) return decoder_.Feed(data, n, nowMs, out);
  if (n == 0) return;
  if (escLast_ && decoder_.Pending()) {
    // The ESC that ended the last read, seen with what follows it now.
    const uint8_t esc[3] = {kEsc, data[0], n > 1 ? data[1] : uint8_t{0}};
    if (!SequenceAt(esc, n > 1 ? 3 : 2, 0)) EscKeyNow(nowMs, out);
  }
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] != kEsc) continue;
    if (SequenceAt(data, n, i)) continue;
    // Everything up to this ESC, then the ESC alone; at the end of the read it waits for
    // the next one, which tells.
    decoder_.Feed(data + from, i + 1 - from, nowMs, out);
    from = i + 1;
    escLast_ = true;
    if (i + 1 < n) EscKeyNow(nowMs, out);
  }
  if (from < n) {
    decoder_.Feed(data + from, n - from, nowMs, out);
    escLast_ = false;
  }
}

}  // namespace telmox
