// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keys.h"

using namespace telmox;

namespace {

// Renders bytes readably for failure messages: ESC by name, other control bytes in caret form
// (0x04 plus 0x40 gives ^D), bytes from 0x7F up as \xHH, and printable ASCII as itself. Tests
// compare Show of both sides, so a mismatch prints legibly.
std::string Show(const std::string& s) {
  std::string r;
  for (const char sc : s) {
    // Cast to unsigned so that bytes above 0x7F compare as 128 to 255 rather than as negative
    // values.
    const auto c = static_cast<unsigned char>(sc);
    // Eight bytes hold the longest form, \xHH, together with its terminator.
    char buf[8];
    if (c == 0x1B) r += "ESC";
    else if (c < 0x20) { std::snprintf(buf, sizeof buf, "^%c", c + 0x40); r += buf; }
    else if (c >= 0x7F) { std::snprintf(buf, sizeof buf, "\\x%02X", c); r += buf; }
    else r += static_cast<char>(c);
  }
  return r;
}

// Builds a packet from the fields the tables vary; any other field keeps KeyPacket's default, and
// driver defaults to 0, which marks a press.
KeyPacket Pk(uint8_t ch, uint8_t scan, uint8_t status, uint16_t shift, uint16_t driver = 0) {
  KeyPacket k;
  k.charCode = ch;
  k.scanCode = scan;
  k.keyStatus = status;
  k.shiftState = shift;
  k.driverFlags = driver;
  return k;
}

const std::string ESC = "\x1b";

// One encode case: a named packet, the encoder modes in force, and the exact bytes expected.
struct EncodeRow {
  const char* name;
  KeyPacket packet;
  KeyEncoderModes modes;
  std::string bytes;
};

// Packets as the remote input decoder and the terminal decoder make them, to the
// bytes the program in the session receives.
TEST(EncodeKey, PacketsToProgramBytes) {
  // From the rows below: app sets the first two flags, which turn cursor keys and keypad Enter
  // into ESC O forms, and caller sets only the third, under which high codes from the caller's
  // code page become UTF-8 (0x82 gives C3 A9, 0xC4 gives E2 94 80).
  const KeyEncoderModes normal{}, app{true, true}, caller{false, false, true};
  // Rows read charCode, scanCode, keyStatus, shiftState; character rows use status 0x40 and
  // extended keys 0x42, and the shift values used are 0x0001 Shift, 0x0104 Ctrl and 0x0208 Alt,
  // combined by OR (Ctrl-Shift is 0x0105, Ctrl-Alt 0x030C).
  const std::vector<EncodeRow> rows = {
      {"letter", Pk('a', 0x1E, 0x40, 0), normal, "a"},
      {"capital", Pk('A', 0x1E, 0x40, 0x0001), normal, "A"},
      {"Ctrl-D", Pk(0x04, 0x20, 0x40, 0x0104), normal, "\x04"},
      {"Enter", Pk(0x0D, 0x1C, 0x40, 0), normal, "\r"},
      {"Tab", Pk(0x09, 0x0F, 0x40, 0), normal, "\t"},
      {"Backspace key sends DEL", Pk(0x08, 0x0E, 0x40, 0), normal, "\x7f"},
      {"Ctrl-H stays BS", Pk(0x08, 0x23, 0x40, 0x0104), normal, "\b"},
      {"DEL character", Pk(0x7F, 0x00, 0x40, 0), normal, "\x7f"},
      {"Esc", Pk(0x1B, 0x01, 0x40, 0x0104), normal, ESC},
      {"high byte typed locally passes as typed", Pk(0xE9, 0x00, 0x40, 0), normal, "\xe9"},
      {"caller's code-page character becomes UTF-8", Pk(0x82, 0x00, 0x40, 0), caller, "\xc3\xa9"},
      {"caller's box character becomes UTF-8", Pk(0xC4, 0x00, 0x40, 0), caller, "\xe2\x94\x80"},
      {"NUL character", Pk(0x00, 0x03, 0x40, 0x0104), normal, std::string(1, '\0')},
      {"Alt as ESC prefix on a character", Pk(';', 0x27, 0x40, 0x0208), normal, ESC + ";"},
      {"Alt-A (remote ESC A)", Pk(0, 0x1E, 0x42, 0x0208), normal, ESC + "a"},
      {"Alt-Shift-A", Pk(0, 0x1E, 0x42, 0x0209), normal, ESC + "A"},
      {"Alt-Q", Pk(0, 0x10, 0x42, 0x0208), normal, ESC + "q"},
      {"Alt-1", Pk(0, 0x78, 0x42, 0x0208), normal, ESC + "1"},
      {"Alt-Backspace", Pk(0, 0x0E, 0x42, 0x0208), normal, ESC + "\x7f"},
      {"Alt-Enter", Pk(0, 0x1C, 0x42, 0x0208), normal, ESC + "\r"},
      {"BackTab", Pk(0, 0x0F, 0x42, 0), normal, ESC + "[Z"},
      {"F1", Pk(0, 0x3B, 0x42, 0), normal, ESC + "OP"},
      {"F4", Pk(0, 0x3E, 0x42, 0), normal, ESC + "OS"},
      {"F5", Pk(0, 0x3F, 0x42, 0), normal, ESC + "[15~"},
      {"F10", Pk(0, 0x44, 0x42, 0), normal, ESC + "[21~"},
      {"F11", Pk(0, 0x85, 0x42, 0), normal, ESC + "[23~"},
      {"F12", Pk(0, 0x86, 0x42, 0), normal, ESC + "[24~"},
      {"Shift-F1", Pk(0, 0x54, 0x42, 0x0001), normal, ESC + "[1;2P"},
      {"Ctrl-F1", Pk(0, 0x5E, 0x42, 0x0104), normal, ESC + "[1;5P"},
      {"Alt-F1", Pk(0, 0x68, 0x42, 0x0208), normal, ESC + "[1;3P"},
      {"Shift-F12", Pk(0, 0x88, 0x42, 0x0001), normal, ESC + "[24;2~"},
      {"Ctrl-F5", Pk(0, 0x62, 0x42, 0x0104), normal, ESC + "[15;5~"},
      {"Alt-F11", Pk(0, 0x8B, 0x42, 0x0208), normal, ESC + "[23;3~"},
      {"Ctrl-Shift-F1", Pk(0, 0x5E, 0x42, 0x0105), normal, ESC + "[1;6P"},
      {"Up", Pk(0xE0, 0x48, 0x42, 0), normal, ESC + "[A"},
      {"Up in application mode", Pk(0xE0, 0x48, 0x42, 0), app, ESC + "OA"},
      {"Down", Pk(0xE0, 0x50, 0x42, 0), normal, ESC + "[B"},
      {"Right", Pk(0xE0, 0x4D, 0x42, 0), normal, ESC + "[C"},
      {"Left", Pk(0xE0, 0x4B, 0x42, 0), normal, ESC + "[D"},
      {"Home", Pk(0xE0, 0x47, 0x42, 0), normal, ESC + "[H"},
      {"End in application mode", Pk(0xE0, 0x4F, 0x42, 0), app, ESC + "OF"},
      {"Insert", Pk(0xE0, 0x52, 0x42, 0), normal, ESC + "[2~"},
      {"Delete", Pk(0xE0, 0x53, 0x42, 0), normal, ESC + "[3~"},
      {"PageUp", Pk(0xE0, 0x49, 0x42, 0), normal, ESC + "[5~"},
      {"PageDown", Pk(0xE0, 0x51, 0x42, 0), normal, ESC + "[6~"},
      {"Ctrl-Up (remote, no shift bits)", Pk(0xE0, 0x8D, 0x42, 0), normal, ESC + "[1;5A"},
      {"Ctrl-Up in application mode", Pk(0xE0, 0x8D, 0x42, 0), app, ESC + "[1;5A"},
      {"Alt-Up (remote)", Pk(0x00, 0x98, 0x42, 0), normal, ESC + "[1;3A"},
      {"Shift-Up (terminal)", Pk(0xE0, 0x48, 0x42, 0x0001), normal, ESC + "[1;2A"},
      {"Ctrl-PageDown", Pk(0xE0, 0x76, 0x42, 0), normal, ESC + "[6;5~"},
      {"Alt-Delete", Pk(0x00, 0xA3, 0x42, 0), normal, ESC + "[3;3~"},
      {"Ctrl-Alt-Home", Pk(0xE0, 0x77, 0x42, 0x030C), normal, ESC + "[1;7H"},
      {"keypad Enter", Pk(0x0D, 0xE0, 0x42, 0), normal, "\r"},
      {"keypad Enter, application keypad", Pk(0x0D, 0xE0, 0x42, 0), app, ESC + "OM"},
      {"release gives nothing", Pk('a', 0x1E, 0x40, 0, 0x40), normal, ""},
      {"release of F1 gives nothing", Pk(0, 0x3B, 0x42, 0, 0x40), normal, ""},
      {"all-zero packet gives nothing", Pk(0, 0, 0, 0), normal, ""},
      {"unknown extended scan code", Pk(0, 0x94, 0x42, 0x0104), normal, ""},
  };
  // SCOPED_TRACE puts the row name into any failure inside the loop, so a failing table entry
  // names itself.
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Show(EncodeKey(row.packet, row.modes)), Show(row.bytes));
  }
  // A plain press of 'a' that carries kMonitorFlush; since it must give nothing, the monitor flag
  // outweighs the character.
  KeyPacket flush = Pk('a', 0x1E, 0x40, 0);
  flush.monitorFlags = kMonitorFlush;
  EXPECT_EQ(EncodeKey(flush), "");
}

// One expected decoder result: a key (press and release) or raw bytes.
struct Ev {
  // raw decides which fields matter: bytes for raw input, the four key fields otherwise; the
  // unused ones stay at their defaults, so comparing whole events stays exact.
  bool raw = false;
  std::string bytes;
  uint8_t ch = 0, scan = 0, status = 0;
  uint16_t shift = 0;
  // Defaulted comparison checks every member, which is why K leaves bytes empty and R leaves the
  // key fields zero.
  bool operator==(const Ev&) const = default;
};
Ev K(uint8_t ch, uint8_t scan, uint8_t status, uint16_t shift) {
  return {false, "", ch, scan, status, shift};
}
Ev R(std::string bytes) { return {true, std::move(bytes)}; }
// Printer so gtest shows mismatched Ev vectors as keys and byte strings instead of raw memory.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  if (e.raw) return os << "raw " << Show(e.bytes);
  char buf[64];
  // Fields appear in hex, in the order character, scan code, status, shift state.
  std::snprintf(buf, sizeof buf, "key{%02X %02X %02X %04X}", e.ch, e.scan, e.status, e.shift);
  return os << buf;
}

// Collapses press/release pairs into one Ev each, checking that they pair up.
std::vector<Ev> Collect(const std::vector<TerminalInput>& in) {
  std::vector<Ev> evs;
  for (size_t i = 0; i < in.size(); ++i) {
    const TerminalInput& t = in[i];
    if (t.kind == TerminalInput::Kind::Raw) {
      EXPECT_FALSE(t.raw.empty());
      evs.push_back(R(t.raw));
      continue;
    }
    // The unary plus promotes the field to int, so gtest prints a number rather than a character.
    EXPECT_EQ(+t.packet.driverFlags, 0) << "a press comes first";
    // Every key must be followed by its release; the release, with driverFlags cleared, is
    // compared byte for byte with the press, so every other field, time included, must agree.
    if (i + 1 < in.size()) {
      const KeyPacket& rel = in[i + 1].packet;
      EXPECT_EQ(in[i + 1].kind, TerminalInput::Kind::Key);
      EXPECT_EQ(+rel.driverFlags, kDriverRelease);
      KeyPacket same = rel;
      same.driverFlags = 0;
      EXPECT_EQ(0, std::memcmp(&same, &t.packet, sizeof same)) << "release matches press";
    } else {
      // A press at the very end has no release; this is reported, and the key is still collected.
      ADD_FAILURE() << "press without release";
    }
    evs.push_back(K(t.packet.charCode, t.packet.scanCode, t.packet.keyStatus,
                    t.packet.shiftState));
    // Steps over the release that was just checked.
    ++i;
  }
  return evs;
}

// Feeds the pieces 1 ms apart, then lets the escape time-out run.
std::vector<Ev> Decode(const std::vector<std::string>& pieces, bool timeout = true) {
  // 50 is the escape time-out in milliseconds: EscWaitsForItsTimeOut feeds an ESC at 1000 and sees
  // it released at 1050.
  TerminalKeyDecoder d(50);
  std::vector<TerminalInput> out;
  // Pieces are stamped 1 ms apart, well inside the 50 ms window, so the pieces of one sequence
  // still join up.
  uint32_t now = 1000;
  for (const std::string& p : pieces) d.Feed(p, now++, out);
  // now+100 is past any held ESC's deadline, so unfinished sequences are resolved; with timeout
  // false the decoder may still hold bytes and they are not collected.
  if (timeout) d.Timeout(now + 100, out);
  EXPECT_FALSE(timeout && d.Pending());
  return Collect(out);
}

struct DecodeRow {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<Ev> events;
};

// Covers single bytes, ESC as an Alt prefix, CSI and SS3 keys with modifier parameters, sequences
// that are not keys and pass through unchanged as raw, and unfinished sequences settled by the
// time-out.
TEST(TerminalKeyDecoder, TerminalBytesToKeys) {
  // Modifier parameters follow the xterm rule of one plus the modifier bits: ESC[1;2A carries 2
  // and decodes to Shift 0x0001, 5 gives Ctrl 0x0104, 3 gives Alt 0x0208, and 7 gives Ctrl-Alt
  // 0x030C.
  const std::vector<DecodeRow> rows = {
      {"letters", {"aZ"}, {K('a', 0x1E, 0x40, 0), K('Z', 0x2C, 0x40, 0x0001)}},
      {"Ctrl-D", {"\x04"}, {K(0x04, 0x20, 0x40, 0x0104)}},
      {"CR and TAB carry no shift bits", {"\r\t"},
       {K(0x0D, 0x1C, 0x40, 0), K(0x09, 0x0F, 0x40, 0)}},
      {"DEL is the Backspace key", {"\x7f"}, {K(0x08, 0x0E, 0x40, 0)}},
      {"BS is Ctrl-H", {"\b"}, {K(0x08, 0x23, 0x40, 0x0104)}},
      {"NUL", {std::string(1, '\0')}, {K(0x00, 0x00, 0x40, 0x0104)}},
      {"UTF-8 bytes are characters", {"\xc3\xa9"},
       {K(0xC3, 0, 0x40, 0), K(0xA9, 0, 0x40, 0)}},
      {"lone ESC after the time-out", {ESC}, {K(0x1B, 0x01, 0x40, 0x0104)}},
      {"ESC ESC is two Esc keys", {ESC + ESC},
       {K(0x1B, 0x01, 0x40, 0x0104), K(0x1B, 0x01, 0x40, 0x0104)}},
      {"Alt-a", {ESC + "a"}, {K(0, 0x1E, 0x42, 0x0208)}},
      {"Alt-A", {ESC + "A"}, {K(0, 0x1E, 0x42, 0x0209)}},
      {"Alt-a split", {ESC, "a"}, {K(0, 0x1E, 0x42, 0x0208)}},
      {"Alt-1", {ESC + "1"}, {K(0, 0x78, 0x42, 0x0208)}},
      {"Alt-=", {ESC + "="}, {K(0, 0x83, 0x42, 0x0208)}},
      {"Alt-;", {ESC + ";"}, {K(';', 0x27, 0x40, 0x0208)}},
      {"Alt-Backspace", {ESC + "\x7f"}, {K(0, 0x0E, 0x42, 0x0208)}},
      {"Alt-Enter", {ESC + "\r"}, {K(0, 0x1C, 0x42, 0x0208)}},
      {"Alt-Ctrl-D", {ESC + "\x04"}, {K(0x04, 0x20, 0x40, 0x030C)}},
      {"ESC then a high byte", {ESC + "\xe9"}, {K(0x1B, 0x01, 0x40, 0x0104), K(0xE9, 0, 0x40, 0)}},
      {"Up", {ESC + "[A"}, {K(0xE0, 0x48, 0x42, 0)}},
      {"Up, application mode", {ESC + "OA"}, {K(0xE0, 0x48, 0x42, 0)}},
      {"Up split three ways", {ESC, "[", "A"}, {K(0xE0, 0x48, 0x42, 0)}},
      {"Shift-Up", {ESC + "[1;2A"}, {K(0xE0, 0x48, 0x42, 0x0001)}},
      {"Ctrl-Left", {ESC + "[1;5D"}, {K(0xE0, 0x73, 0x42, 0x0104)}},
      {"Alt-Up", {ESC + "[1;3A"}, {K(0x00, 0x98, 0x42, 0x0208)}},
      {"Ctrl-Alt-Home", {ESC + "[1;7H"}, {K(0xE0, 0x77, 0x42, 0x030C)}},
      {"Home, End", {ESC + "[H" + ESC + "OF"}, {K(0xE0, 0x47, 0x42, 0), K(0xE0, 0x4F, 0x42, 0)}},
      {"Home and End, VT220 numbers", {ESC + "[1~" + ESC + "[4~"},
       {K(0xE0, 0x47, 0x42, 0), K(0xE0, 0x4F, 0x42, 0)}},
      {"Insert, Delete", {ESC + "[2~" + ESC + "[3~"},
       {K(0xE0, 0x52, 0x42, 0), K(0xE0, 0x53, 0x42, 0)}},
      {"PageUp split", {ESC + "[", "5", "~"}, {K(0xE0, 0x49, 0x42, 0)}},
      {"Ctrl-PageDown", {ESC + "[6;5~"}, {K(0xE0, 0x76, 0x42, 0x0104)}},
      {"F1", {ESC + "OP"}, {K(0, 0x3B, 0x42, 0)}},
      {"Shift-F1", {ESC + "[1;2P"}, {K(0, 0x54, 0x42, 0x0001)}},
      {"Shift-F1, old SS3 form", {ESC + "O2P"}, {K(0, 0x54, 0x42, 0x0001)}},
      {"F5", {ESC + "[15~"}, {K(0, 0x3F, 0x42, 0)}},
      {"Ctrl-F5", {ESC + "[15;5~"}, {K(0, 0x62, 0x42, 0x0104)}},
      {"Alt-F10", {ESC + "[21;3~"}, {K(0, 0x71, 0x42, 0x0208)}},
      {"F12", {ESC + "[24~"}, {K(0, 0x86, 0x42, 0)}},
      {"Shift-F12", {ESC + "[24;2~"}, {K(0, 0x88, 0x42, 0x0001)}},
      {"Linux console F1 and F5", {ESC + "[[A" + ESC + "[[E"},
       {K(0, 0x3B, 0x42, 0), K(0, 0x3F, 0x42, 0)}},
      {"BackTab", {ESC + "[Z"}, {K(0, 0x0F, 0x42, 0x0001)}},
      {"keypad Enter", {ESC + "OM"}, {K(0x0D, 0xE0, 0x42, 0)}},
      {"keys back to back", {"x" + ESC + "[Ay" + ESC + "b"},
       {K('x', 0x2D, 0x40, 0), K(0xE0, 0x48, 0x42, 0), K('y', 0x15, 0x40, 0),
        K(0, 0x30, 0x42, 0x0208)}},
      // Not keys: passed on unchanged.
      {"mouse report (SGR)", {ESC + "[<0;12;5M"}, {R(ESC + "[<0;12;5M")}},
      {"mouse report (X10) with raw bytes", {ESC + "[M", " !\xff"}, {R(ESC + "[M !\xff")}},
      {"focus in", {ESC + "[I"}, {R(ESC + "[I")}},
      {"bracketed paste markers", {ESC + "[200~hi" + ESC + "[201~"},
       {R(ESC + "[200~"), K('h', 0x23, 0x40, 0), K('i', 0x17, 0x40, 0), R(ESC + "[201~")}},
      {"device attributes reply", {ESC + "[?1;2c"}, {R(ESC + "[?1;2c")}},
      {"unknown CSI ~ number", {ESC + "[99~"}, {R(ESC + "[99~")}},
      {"application keypad digit", {ESC + "Oq"}, {R(ESC + "Oq")}},
      {"OSC reply with BEL", {ESC + "]11;rgb:0/0/0\x07"}, {R(ESC + "]11;rgb:0/0/0\x07")}},
      {"OSC reply with ST, split", {ESC + "]1", "0;x" + ESC, "\\"}, {R(ESC + "]10;x" + ESC + "\\")}},
      // Unfinished sequences at the time-out.
      {"ESC [ alone is Alt-[", {ESC + "["}, {K('[', 0x1A, 0x40, 0x0208)}},
      {"ESC O alone is Alt-O", {ESC + "O"}, {K(0, 0x18, 0x42, 0x0209)}},
      {"ESC ] then a letter is Alt-] and the letter", {ESC + "]x"},
       {K(']', 0x1B, 0x40, 0x0208), K('x', 0x2D, 0x40, 0)}},
      {"unfinished CSI passes through", {ESC + "[1;"}, {R(ESC + "[1;")}},
      {"CSI cut short by a control byte", {ESC + "[1\r"}, {R(ESC + "[1"), K(0x0D, 0x1C, 0x40, 0)}},
  };
  // The pieces are joined only for the trace text; Decode still receives them split.
  for (const DecodeRow& row : rows) {
    std::string all;
    for (const auto& p : row.pieces) all += p;
    SCOPED_TRACE(std::string(row.name) + ": " + Show(all));
    EXPECT_EQ(Decode(row.pieces), row.events);
  }
}

TEST(TerminalKeyDecoder, EscWaitsForItsTimeOut) {
  TerminalKeyDecoder d(50);
  std::vector<TerminalInput> out;
  // A lone ESC is held back: it may begin a sequence or an Alt key, so nothing comes out and the
  // decoder reports pending.
  d.Feed(ESC, 1000, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  // 1010 is 10 ms after the ESC, so 40 of the 50 ms remain.
  EXPECT_EQ(d.MsUntilTimeout(1010), 40u);
  // 1049 is 1 ms short of the deadline, so nothing is released yet.
  d.Timeout(1049, out);
  EXPECT_TRUE(out.empty()) << "not yet";
  // At exactly 1050 the deadline counts as reached, and the Esc key comes out.
  d.Timeout(1050, out);
  EXPECT_EQ(Collect(out), std::vector<Ev>{K(0x1B, 0x01, 0x40, 0x0104)});
  EXPECT_FALSE(d.Pending());
  // The Esc key carries the time of the Timeout call, not the time its byte arrived.
  EXPECT_EQ(+out[0].packet.timeMs, 1050u);

  // A letter arriving after the time-out, without a Timeout call between, is not Alt.
  out.clear();
  // The next 'a' comes 100 ms later, past the deadline, so Feed itself releases the held Esc first
  // and then the letter as a plain key.
  d.Feed(ESC, 2000, out);
  d.Feed("a", 2100, out);
  EXPECT_EQ(Collect(out), (std::vector<Ev>{K(0x1B, 0x01, 0x40, 0x0104), K('a', 0x1E, 0x40, 0)}));

  // Within the time-out it is.
  out.clear();
  // 40 ms apart, inside the 50 ms window, so ESC and 'a' join into one Alt-a key.
  d.Feed(ESC, 3000, out);
  d.Feed("a", 3040, out);
  EXPECT_EQ(Collect(out), std::vector<Ev>{K(0, 0x1E, 0x42, 0x0208)});
  // Press and release both take the time of the byte that completed the key.
  EXPECT_EQ(+out[0].packet.timeMs, 3040u);
  EXPECT_EQ(+out[1].packet.timeMs, 3040u);
}

// Whatever an operator types reaches the program byte for byte: decoding and then
// encoding again gives the same bytes, however the bytes are split.
TEST(TerminalKeyDecoder, TypingRoundTripsByteForByte) {
  // Keys and control bytes, modified cursor and function keys, ESC-prefixed Alt keys, raw replies
  // such as mouse reports, device attributes and OSC, UTF-8 bytes and paste markers.
  const std::vector<std::string> typed = {
      "ls -l\r",
      "\x7f\b\t\x03\x1a",
      ESC + "[A" + ESC + "[B" + ESC + "[C" + ESC + "[D",
      ESC + "[1;5A" + ESC + "[1;2D" + ESC + "[1;3C" + ESC + "[1;6B",
      ESC + "[2~" + ESC + "[3~" + ESC + "[5~" + ESC + "[6~" + ESC + "[3;5~",
      ESC + "OP" + ESC + "OQ" + ESC + "OR" + ESC + "OS" + ESC + "[15~" + ESC + "[24;2~",
      ESC + "[1;5P" + ESC + "[1;3S" + ESC + "[Z",
      ESC + "a" + ESC + "Q" + ESC + "." + ESC + "1" + ESC + "\x7f" + ESC + "\r" + ESC + "\x02",
      ESC + "[<0;3;4M" + ESC + "[M !!" + ESC + "[?62c" + ESC + "]11;rgb:1/2/3\x07",
      "\xc3\xa9\xe2\x82\xac",
      ESC + "[200~pasted text" + ESC + "[201~",
  };
  for (const std::string& s : typed) {
    SCOPED_TRACE(Show(s));
    // Every cut point from 0 to the full length is tried, empty first and last pieces included, so
    // every sequence is broken at each of its bytes.
    for (size_t split = 0; split <= s.size(); ++split) {
      TerminalKeyDecoder d(50);
      std::vector<TerminalInput> out;
      // The two halves are 1 ms apart, so a cut sequence is rejoined; Timeout at 2000 then settles
      // anything still held.
      d.Feed(s.substr(0, split), 1000, out);
      d.Feed(s.substr(split), 1001, out);
      d.Timeout(2000, out);
      std::string back;
      for (const TerminalInput& t : out) {
        if (t.kind == TerminalInput::Kind::Raw) back += t.raw;
        else EncodeKey(t.packet, {}, back);
      }
      ASSERT_EQ(Show(back), Show(s)) << "split at " << split;
    }
  }
}

// Keys the terminal decoder makes encode to the bytes it read (and back).
TEST(TerminalKeyDecoder, EveryEncodedKeyDecodesToItself) {
  // Every character code except 0x1B and 0x08 is tried as a character packet with scan code 0 and
  // no shift.
  std::vector<KeyPacket> keys;
  for (int c = 0; c < 256; ++c)
    if (c != 0x1B && c != 0x08) keys.push_back(Pk(static_cast<uint8_t>(c), 0, 0x40, 0));
  // Extended scan codes that appear in the encode table, among them F1 with its Shift, Ctrl and
  // Alt forms (0x3B, 0x54, 0x5E, 0x68) and Up with its Ctrl and Alt forms (0x48, 0x8D, 0x98).
  const uint8_t scans[] = {0x3B, 0x54, 0x5E, 0x68, 0x44, 0x5D, 0x67, 0x71, 0x85, 0x87, 0x89,
                           0x8B, 0x48, 0x8D, 0x98, 0x4B, 0x73, 0x9B, 0x52, 0x92, 0xA2, 0x53,
                           0x49, 0x84, 0x99, 0x51, 0x76, 0xA1, 0x47, 0x77, 0x97, 0x4F};
  for (uint8_t s : scans) keys.push_back(Pk(0, s, 0x42, 0));
  // Alt with the scan codes 0x10 to 0x32, which includes Q 0x10, A 0x1E and X 0x2D from the
  // tables; 0x1C, the Enter scan code, is skipped along with 0x1D and 0x2A.
  for (uint8_t s = 0x10; s <= 0x32; ++s)
    if (s != 0x1C && s != 0x1D && s != 0x2A) keys.push_back(Pk(0, s, 0x42, 0x0208));
  for (const KeyPacket& k : keys) {
    const std::string bytes = EncodeKey(k);
    SCOPED_TRACE(Show(bytes));
    ASSERT_FALSE(bytes.empty());
    TerminalKeyDecoder d(50);
    std::vector<TerminalInput> out;
    d.Feed(bytes, 1000, out);
    d.Timeout(2000, out);
    // One key decodes to exactly two entries: its press and its release.
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].kind, TerminalInput::Kind::Key);
    // The decoded press must encode back to the very bytes that were fed in.
    EXPECT_EQ(EncodeKey(out[0].packet), bytes);
    // Where the input packet had a scan code the decoded key must keep it; for character packets
    // with scan 0, whatever scan code the decoder picks is accepted.
    EXPECT_EQ(out[0].packet.scanCode, k.scanCode ? k.scanCode : out[0].packet.scanCode);
  }
}

}  // namespace
