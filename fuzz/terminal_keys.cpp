// SPDX-License-Identifier: MIT
// Fuzz target: the terminal key decoder, fed bytes from an xterm-like terminal. Byte 0
// seeds how the rest is cut into reads; the rest is what the terminal sends. Besides "no
// crash":
//   - every result is a key press/release pair with a terminal form, or raw bytes;
//   - how the bytes are cut into reads does not matter while no time-out falls between
//     them;
//   - the results written back as terminal bytes (raw bytes as they are, keys through
//     the key encoder) decode to the same results again;
//   - with time-outs between the reads, nothing is left pending at the end.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/keys.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;
using telmox::fuzz::Steps;

namespace {

constexpr uint32_t kEscTimeoutMs = 50;

bool SameInput(const TerminalInput& a, const TerminalInput& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == TerminalInput::Kind::Raw) return a.raw == b.raw;
  KeyPacket x = a.packet, y = b.packet;
  x.timeMs = y.timeMs = 0;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

bool SameInputs(const std::vector<TerminalInput>& a, const std::vector<TerminalInput>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameInput(a[i], b[i])) return false;
  return true;
}

void CheckWellFormed(const std::vector<TerminalInput>& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind == TerminalInput::Kind::Raw) {
      FUZZ_CHECK(!out[i].raw.empty());
      continue;
    }
    FUZZ_CHECK(out[i].packet.driverFlags == 0);
    FUZZ_CHECK(i + 1 < out.size());
    FUZZ_CHECK(out[i + 1].kind == TerminalInput::Kind::Key);
    FUZZ_CHECK(out[i + 1].packet.driverFlags == kDriverRelease);
    FUZZ_CHECK(out[i].packet.keyStatus == kKeyStatusFinal ||
               out[i].packet.keyStatus == kKeyStatusExtended);
    FUZZ_CHECK(!EncodeKey(out[i].packet).empty());
    ++i;
  }
}

// All bytes in one read at one moment, then the time-out.
std::vector<TerminalInput> DecodeAtOnce(std::string_view bytes) {
  TerminalKeyDecoder d(kEscTimeoutMs);
  std::vector<TerminalInput> out;
  d.Feed(bytes, 1000, out);
  d.Timeout(1000 + kEscTimeoutMs, out);
  FUZZ_CHECK(!d.Pending());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Steps steps(in.Byte());
  const std::string_view bytes = in.Rest();

  const std::vector<TerminalInput> whole = DecodeAtOnce(bytes);
  CheckWellFormed(whole);

  // The same bytes in pieces, each read less than the time-out after the one before
  // (the clock wraps on the way).
  {
    TerminalKeyDecoder d(kEscTimeoutMs);
    std::vector<TerminalInput> out;
    uint32_t now = 0xFFFFFF00u;
    for (size_t pos = 0; pos < bytes.size();) {
      const size_t n = 1 + steps.Next(12);
      d.Feed(bytes.substr(pos, n), now, out);
      pos += n;
      if (d.Pending()) FUZZ_CHECK(d.MsUntilTimeout(now) == kEscTimeoutMs);
      now += steps.Next(kEscTimeoutMs);
    }
    d.Timeout(now + kEscTimeoutMs, out);
    FUZZ_CHECK(!d.Pending());
    FUZZ_CHECK(SameInputs(whole, out));
  }

  // Written back as terminal bytes, the results decode to themselves. (The keypad's
  // Enter has bytes of its own only in application keypad mode.)
  {
    KeyEncoderModes modes;
    modes.applicationKeypad = true;
    std::string again;
    for (const TerminalInput& t : whole) {
      if (t.kind == TerminalInput::Kind::Raw)
        again += t.raw;
      else
        EncodeKey(t.packet, modes, again);
    }
    FUZZ_CHECK(SameInputs(whole, DecodeAtOnce(again)));
  }

  // Pieces with pauses, some longer than the time-out: whatever comes out is well formed
  // and the last time-out leaves nothing pending.
  {
    TerminalKeyDecoder d(kEscTimeoutMs);
    std::vector<TerminalInput> out;
    uint32_t now = 5000;
    for (size_t pos = 0; pos < bytes.size();) {
      const size_t n = 1 + steps.Next(6);
      d.Feed(bytes.substr(pos, n), now, out);
      pos += n;
      now += steps.Next(2 * kEscTimeoutMs);
      FUZZ_CHECK(d.MsUntilTimeout(now) <= kEscTimeoutMs);
      if (steps.Next(2) == 0) d.Timeout(now, out);
    }
    d.Timeout(now + kEscTimeoutMs, out);
    FUZZ_CHECK(!d.Pending());
    CheckWellFormed(out);
  }
  return 0;
}
