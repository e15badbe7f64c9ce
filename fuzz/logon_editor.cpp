// SPDX-License-Identifier: MIT
// Fuzz target: the line editor of the log-on prompts, fed what ReadCallerChar returns.
// Byte 0 holds options (bit 0: masked, bit 1: IEMSI allowed, bits 2-7: the length limit
// less one). Then every byte is a character, 0 an empty poll, except 0xFE n: n = 0 the
// connection is lost, n = 1 the character 0xFE, n > 1 n x 4 empty polls. A finished line
// starts a new editor on the rest. Besides "no crash":
//   - what the caller sees (the echo applied to a screen line) is the text, or as many
//     "*" when masked, whenever no IEMSI packet is coming in;
//   - the masked editor echoes nothing but "*" and "\b \b"; the plain one nothing but the
//     character just typed and "\b \b";
//   - the text never holds more than the limit outside a packet, nor more than 2048 bytes,
//     nor control bytes;
//   - the line ends on Enter, on the lost connection, or after 600 (200 with IEMSI)
//     empty polls in a row, and on nothing else.
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/logon.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

constexpr uint8_t kEscapeByte = 0xFE;

struct Line {
  size_t max;
  bool mask, iemsi;
  CallerLineEditor editor;
  std::string screen;  // what the caller's terminal shows of the line
  unsigned idle = 0;
  Line(size_t m, bool masked, bool iemsiAllowed)
      : max(m), mask(masked), iemsi(iemsiAllowed), editor(m, masked, iemsiAllowed) {}

  bool InPacket() const { return iemsi && EmsiTagAt(editor.Text(), "*EMSI"); }

  // Feeds one value; true when the line has ended.
  bool Feed(int c) {
    const std::string before = editor.Text();
    CallerLineEditor::Effect fx;
    const CallerLineEditor::Result r = editor.Feed(c, &fx);
    const std::string& text = editor.Text();
    idle = c == kNoChar ? idle + 1 : 0;
    // An acknowledgement packet dropped: the caller's terminal program is at the start
    // of a new line.
    const bool ackDropped = r == CallerLineEditor::Result::More && c == '\r';
    if (ackDropped) {
      FUZZ_CHECK(iemsi && EmsiTagAt(before, "*EMSI_ACK") && text.empty());
      screen.clear();
    }

    // The echo.
    if (mask)
      FUZZ_CHECK(fx.echo.empty() || fx.echo == "*" || fx.echo == "\b \b");
    else
      FUZZ_CHECK(fx.echo.empty() || fx.echo == "\b \b" ||
                 (fx.echo.size() == 1 && c >= 0 && fx.echo[0] == static_cast<char>(c)));
    if (fx.echo == "\b \b") {
      if (!screen.empty()) screen.pop_back();
    } else {
      screen += fx.echo;
    }
    if (fx.bell) FUZZ_CHECK(text == before && fx.echo.empty());

    // The text.
    for (char ch : text) FUZZ_CHECK(static_cast<uint8_t>(ch) >= 0x20);
    FUZZ_CHECK(text.size() <= kEmsiPacketMax);
    if (!InPacket()) {
      FUZZ_CHECK(text.size() <= max);
      FUZZ_CHECK(screen == (mask ? std::string(text.size(), '*') : text));
    }

    // The end of the line.
    switch (r) {
      case CallerLineEditor::Result::More:
        FUZZ_CHECK(idle <= (iemsi ? 200u : 600u));
        return false;
      case CallerLineEditor::Result::Done:
        FUZZ_CHECK(c == '\r');
        FUZZ_CHECK(!(iemsi && EmsiTagAt(text, "*EMSI_ACK")));
        return true;
      case CallerLineEditor::Result::Lost:
        FUZZ_CHECK(c == kConnectionLost);
        return true;
      case CallerLineEditor::Result::TimedOut:
        FUZZ_CHECK(idle == (iemsi ? 201u : 601u));
        return true;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  auto fresh = [options] {
    return Line(1 + (options >> 2), (options & 1) != 0, (options & 2) != 0);
  };
  Line line = fresh();
  auto feed = [&](int c) {
    if (line.Feed(c)) line = fresh();
  };
  while (!in.Empty()) {
    const uint8_t b = in.Byte();
    if (b != kEscapeByte) {
      feed(b);
      continue;
    }
    const uint8_t n = in.Byte();
    if (n == 0) {
      feed(kConnectionLost);
    } else if (n == 1) {
      feed(kEscapeByte);
    } else {
      for (int i = 0; i < 4 * n; ++i) feed(kNoChar);
    }
  }
  return 0;
}
