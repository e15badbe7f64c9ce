// SPDX-License-Identifier: MIT
// Fuzz target: the remote input decoder, fed the caller's bytes. Byte 0 holds options
// (bit 0: task switching allowed; bits 1-2: seconds between bytes); the rest is what the
// caller sends. Besides "no crash": every key is a well-formed press/release pair that
// the session can be given as terminal bytes, a byte outside an escape is its own
// character, commands that need task switching never come without it, and the key help
// is asked for exactly when an escape has waited more than a second.
#include <cstring>

#include "engine/input.h"
#include "fuzz/fuzz_check.h"
#include "platform/keys.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

constexpr uint8_t kEsc = 0x1B;

bool NeedsTaskSwitch(const DecodedInput& d) {
  return d.command == InputCommand::LogicalScreen || d.command == InputCommand::CtrlBreak ||
         d.command == InputCommand::TerminateSession ||
         (d.command == InputCommand::RequestService && d.service == RequestTaskList);
}

void CheckKey(const DecodedInput& d, uint32_t millis) {
  FUZZ_CHECK(d.command == InputCommand::None);
  FUZZ_CHECK(d.press.driverFlags == 0);
  FUZZ_CHECK(d.release.driverFlags == kDriverRelease);
  FUZZ_CHECK(d.press.monitorFlags == 0);
  FUZZ_CHECK(d.press.timeMs == millis);
  KeyPacket same = d.release;
  same.driverFlags = 0;
  FUZZ_CHECK(std::memcmp(&same, &d.press, sizeof same) == 0);
  FUZZ_CHECK(d.press.keyStatus == kKeyStatusFinal || d.press.keyStatus == kKeyStatusExtended);
  // Keys reach the session's program as terminal bytes: a key without them is lost.
  KeyEncoderModes modes;
  modes.cp437Characters = true;
  FUZZ_CHECK(!EncodeKey(d.press, modes).empty());
  modes.applicationCursor = modes.applicationKeypad = true;
  FUZZ_CHECK(!EncodeKey(d.press, modes).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const bool allowTaskSwitch = (options & 1) != 0;
  const uint32_t secondsPerByte = (options >> 1) & 3;
  InputTime now{4000000000u, 4294960000u};  // both counters wrap during a long input
  RemoteInputDecoder d(now.seconds);
  while (!in.Empty()) {
    const uint8_t b = in.Byte();
    now.seconds += secondsPerByte;
    now.millis += 7;
    const bool wasPending = d.escPending();
    const DecodedInput out = d.Feed(b, now, allowTaskSwitch);
    FUZZ_CHECK(d.lastKeyTime == now.seconds);
    FUZZ_CHECK(!d.ansiBracket() || d.escPending());
    FUZZ_CHECK((out.command == InputCommand::RequestService) == (out.service != RequestNone));
    FUZZ_CHECK(out.command != InputCommand::ShowKeyHelp);
    if (!allowTaskSwitch) FUZZ_CHECK(!NeedsTaskSwitch(out));
    if (out.hasKey) CheckKey(out, now.millis);
    if (!wasPending) {
      // Outside an escape every byte but ESC and NUL is the character itself; ESC starts
      // an escape.
      if (b == kEsc) {
        FUZZ_CHECK(!out.hasKey && d.escPending() && !d.ansiBracket());
      } else if (b == 0) {
        FUZZ_CHECK(!out.hasKey && out.command == InputCommand::None);
      } else {
        FUZZ_CHECK(out.hasKey && out.press.charCode == b &&
                   out.press.keyStatus == kKeyStatusFinal);
      }
    } else if (b == kEsc) {
      // ESC ESC is the Esc key, whatever escape was pending.
      FUZZ_CHECK(out.hasKey && out.press.charCode == kEsc && !d.escPending());
    } else {
      FUZZ_CHECK(!out.hasKey || out.press.keyStatus == kKeyStatusExtended);
    }
    // The key help comes after more than a second of a pending escape, never sooner.
    const DecodedInput soon = d.Timeout({now.seconds + 1, now.millis});
    FUZZ_CHECK(soon.command == InputCommand::None && !soon.hasKey);
    const DecodedInput late = d.Timeout({now.seconds + 2, now.millis});
    FUZZ_CHECK(!late.hasKey);
    FUZZ_CHECK((late.command == InputCommand::ShowKeyHelp) == d.escPending());
    FUZZ_CHECK(late.command == InputCommand::ShowKeyHelp || late.command == InputCommand::None);
  }
  return 0;
}
