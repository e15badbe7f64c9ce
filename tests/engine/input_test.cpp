// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/scancodes.h"
#include "engine/input.h"

using namespace telmox;

namespace {

// Shows bytes the way the protocol reads: ESC, control bytes as ^X, others as \xNN.
std::string Show(const std::string& s) {
  // Builds the readable form used in SCOPED_TRACE, one token per byte followed by a blank. For
  // example, "\x1b[A" becomes "ESC [ A ", 0x04 becomes "^D " and 0x82 becomes "\x82 ".
  std::string r;
  for (const char sc : s) {
    const auto c = static_cast<unsigned char>(sc);
    char buf[8];
    if (c == 0x1B) r += "ESC ";
    else if (c < 0x20) { std::snprintf(buf, sizeof buf, "^%c ", c + 0x40); r += buf; }
    else if (c >= 0x7F) { std::snprintf(buf, sizeof buf, "\\x%02X ", c); r += buf; }
    else { r += static_cast<char>(c); r += ' '; }
  }
  return r;
}

// Holds the four KeyPacket fields the tables check. The defaulted == lets EXPECT_EQ compare whole
// vectors, and the operator<< below prints any mismatch in hex.
struct Key {
  uint8_t charCode, scanCode, keyStatus;
  uint16_t shiftState;
  bool operator==(const Key&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Key& k) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{char %02X scan %02X status %02X shift %04X}", k.charCode,
                k.scanCode, k.keyStatus, k.shiftState);
  return os << buf;
}

struct Result {
  std::vector<Key> keys;
  std::vector<InputCommand> commands;
  std::vector<ServiceRequest> services;
};

// Feeds every byte, checks that each key is a press/release pair with one time stamp,
// and collects the keys and commands.
Result FeedAll(RemoteInputDecoder& d, const std::string& bytes, bool allowTaskSwitch = true) {
  // Each byte gets its own time: ms starts at 1000 and is incremented before every Feed, while the
  // first field stays at 100. A press and its release must carry that same time.
  Result r;
  uint32_t ms = 1000;
  for (const char sb : bytes) {
    const auto b = static_cast<unsigned char>(sb);
    DecodedInput out = d.Feed(b, {100, ++ms}, allowTaskSwitch);
    if (out.hasKey) {
      EXPECT_EQ(+out.press.driverFlags, 0);
      EXPECT_EQ(+out.release.driverFlags, kDriverRelease);
      EXPECT_EQ(+out.press.timeMs, ms);
      EXPECT_EQ(+out.release.timeMs, ms);
      EXPECT_EQ(+out.press.monitorFlags, 0);
      EXPECT_EQ(out.press.nlsShift, 0);
      // With driverFlags cleared, the release must match the press byte for byte. The only
      // difference allowed between the two is the release flag.
      KeyPacket same = out.release;
      same.driverFlags = 0;
      EXPECT_EQ(0, std::memcmp(&same, &out.press, sizeof same)) << "release differs from press";
      r.keys.push_back({out.press.charCode, out.press.scanCode, out.press.keyStatus,
                        out.press.shiftState});
    }
    // A command and its service request are pushed together, so the two vectors stay
    // index-aligned.
    if (out.command != InputCommand::None) {
      r.commands.push_back(out.command);
      r.services.push_back(out.service);
    }
  }
  return r;
}

struct KeyRow {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

const std::string ESC = "\x1b";

// Each row starts from a fresh decoder. Plain bytes come out with status 0x40 and keys built from
// escapes with 0x42. Uppercase letters carry shift 0x0001, control bytes 0x0104 and Alt keys
// 0x0208. After ESC l, only the shifted function-key bytes such as "!" turn into Ctrl keys, while
// "ESC 1" stays plain F1. In ESC ESC ESC, the first two give one key and the third waits as a new
// escape.
TEST(RemoteInputDecoder, BytesToKeys) {
  const std::vector<KeyRow> rows = {
      {"plain A", "A", {{0x41, 0x1E, 0x40, 0x0001}}},
      {"plain a", "a", {{0x61, 0x1E, 0x40, 0}}},
      {"Ctrl-D", "\x04", {{0x04, 0x20, 0x40, 0x0104}}},
      {"CR", "\r", {{0x0D, 0x1C, 0x40, 0}}},
      {"TAB", "\t", {{0x09, 0x0F, 0x40, 0}}},
      {"BS", "\b", {{0x08, 0x0E, 0x40, 0}}},
      {"Ctrl-P keeps its odd scan code", "\x10", {{0x10, 0x70, 0x40, 0x0104}}},
      {"high byte has no scan code", "\x82", {{0x82, 0x00, 0x40, 0}}},
      {"NUL outside an escape is dropped", std::string(1, '\0'), {}},
      {"ESC ESC gives one ESC key", ESC + ESC, {{0x1B, 0x01, 0x40, 0x0104}}},
      {"ESC ESC ESC leaves an escape pending", ESC + ESC + ESC, {{0x1B, 0x01, 0x40, 0x0104}}},
      {"ESC 1 is F1", ESC + "1", {{0, 0x3B, 0x42, 0}}},
      {"ESC = is F12", ESC + "=", {{0, 0x86, 0x42, 0}}},
      {"ESC ! is Shift-F1 by default", ESC + "!", {{0, 0x54, 0x42, 0x0001}}},
      {"ESC + is Shift-F12", ESC + "+", {{0, 0x88, 0x42, 0x0001}}},
      {"ESC l ESC ! is Ctrl-F1", ESC + "l" + ESC + "!", {{0, 0x5E, 0x42, 0x0104}}},
      {"ESC l then ESC 1 is still plain F1", ESC + "l" + ESC + "1", {{0, 0x3B, 0x42, 0}}},
      {"ESC a ESC ) is Alt-F10", ESC + "a" + ESC + ")", {{0, 0x71, 0x42, 0x0208}}},
      {"ESC w is Up", ESC + "w", {{0xE0, 0x48, 0x42, 0}}},
      {"ESC l ESC n is Ctrl-PageDown", ESC + "l" + ESC + "n", {{0xE0, 0x76, 0x42, 0}}},
      {"ESC a ESC w is Alt-Up", ESC + "a" + ESC + "w", {{0x00, 0x98, 0x42, 0}}},
      {"ESC [ A is Up", ESC + "[A", {{0xE0, 0x48, 0x42, 0}}},
      {"ESC [ D is Left", ESC + "[D", {{0xE0, 0x4B, 0x42, 0}}},
      {"ESC a ESC [ A is Alt-Up", ESC + "a" + ESC + "[A", {{0x00, 0x98, 0x42, 0}}},
      {"ESC l ESC [ C is Ctrl-Right", ESC + "l" + ESC + "[C", {{0xE0, 0x74, 0x42, 0}}},
      {"ESC [ x gives nothing and ends the escape", ESC + "[xq", {{'q', 0x10, 0x40, 0}}},
      {"ESC [ ESC gives ESC and forgets the bracket", ESC + "[" + ESC + ESC + "w",
       {{0x1B, 0x01, 0x40, 0x0104}, {0xE0, 0x48, 0x42, 0}}},
      {"ESC Q is Alt-Q", ESC + "Q", {{0, 0x10, 0x42, 0x0208}}},
      {"ESC A is Alt-A in every mode", ESC + "l" + ESC + "A", {{0, 0x1E, 0x42, 0x0208}}},
      {"ESC t is BackTab without shift bits", ESC + "t", {{0, 0x0F, 0x42, 0}}},
      {"ESC l ESC t is BackTab with Ctrl", ESC + "l" + ESC + "t", {{0, 0x0F, 0x42, 0x0104}}},
      {"ESC a ESC t is BackTab with Alt", ESC + "a" + ESC + "t", {{0, 0x0F, 0x42, 0x0208}}},
      {"unknown command byte", ESC + "x" + "k", {{'k', 0x25, 0x40, 0}}},
      {"ESC CR does nothing", ESC + "\r", {}},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + Show(row.bytes));
    RemoteInputDecoder d;
    Result r = FeedAll(d, row.bytes);
    EXPECT_EQ(r.keys, row.keys);
    EXPECT_TRUE(r.commands.empty());
  }
}

// Three ESC bytes leave one escape pending. "[" keeps it pending and sets the bracket flag, and
// "A" completes both. The F-key mode persists across an unknown command ("ESC x") until "ESC s"
// selects Shift.
TEST(RemoteInputDecoder, EscapeStates) {
  RemoteInputDecoder d;
  FeedAll(d, ESC + ESC + ESC);
  EXPECT_TRUE(d.escPending());
  FeedAll(d, "[");
  EXPECT_TRUE(d.escPending());
  EXPECT_TRUE(d.ansiBracket());
  FeedAll(d, "A");
  EXPECT_FALSE(d.escPending());
  EXPECT_FALSE(d.ansiBracket());
  FeedAll(d, ESC + "a");
  EXPECT_EQ(d.fkeyMode(), FkeyMode::Alt);
  FeedAll(d, ESC + "x" + ESC + "s");  // mode survives other commands
  EXPECT_EQ(d.fkeyMode(), FkeyMode::Shift);
}

struct CommandRow {
  const char* name;
  std::string bytes;
  bool allowTaskSwitch;
  std::vector<InputCommand> commands;
  ServiceRequest service;
};

// Commands never produce a key and always end the escape. With task switching refused, ESC TAB, p,
// c and Ctrl-C produce nothing at all, yet ESC y still asks for the service menu. After "ESC [",
// "y" is not taken as a command.
TEST(RemoteInputDecoder, EngineCommands) {
  using C = InputCommand;
  const std::vector<CommandRow> rows = {
      {"ESC y", ESC + "y", true, {C::RequestService}, RequestServiceMenu},
      {"ESC y without task switching", ESC + "y", false, {C::RequestService}, RequestServiceMenu},
      {"ESC TAB", ESC + "\t", true, {C::RequestService}, RequestTaskList},
      {"ESC 0x80", ESC + "\x80", true, {C::RequestService}, RequestChat},
      {"ESC 0x81", ESC + "\x81", true, {C::RequestService}, RequestSendFiles},
      {"ESC 0x82", ESC + "\x82", true, {C::RequestService}, RequestReceiveFiles},
      {"ESC ?", ESC + "?", true, {C::ShowStatus}, RequestNone},
      {"ESC b", ESC + "b", true, {C::ToggleBinaryMode}, RequestNone},
      {"ESC space", ESC + " ", true, {C::ForceUpdate}, RequestNone},
      {"ESC p", ESC + "p", true, {C::LogicalScreen}, RequestNone},
      {"ESC c", ESC + "c", true, {C::CtrlBreak}, RequestNone},
      {"ESC Ctrl-C", ESC + "\x03", true, {C::TerminateSession}, RequestNone},
      {"ESC NUL", ESC + std::string(1, '\0'), true, {C::AntiBlockOn}, RequestNone},
      {"ESC Ctrl-A", ESC + "\x01", true, {C::AntiBlockOff}, RequestNone},
      {"ESC ACK", ESC + "\x06", true, {C::PrinterAck}, RequestNone},
      {"ESC NAK", ESC + "\x15", true, {C::PrinterNak}, RequestNone},
      {"ESC TAB refused", ESC + "\t", false, {}, RequestNone},
      {"ESC p refused", ESC + "p", false, {}, RequestNone},
      {"ESC c refused", ESC + "c", false, {}, RequestNone},
      {"ESC Ctrl-C refused", ESC + "\x03", false, {}, RequestNone},
      {"ESC [ y is not a command", ESC + "[y", true, {}, RequestNone},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + Show(row.bytes));
    RemoteInputDecoder d;
    Result r = FeedAll(d, row.bytes, row.allowTaskSwitch);
    EXPECT_TRUE(r.keys.empty());
    EXPECT_EQ(r.commands, row.commands);
    // Refused rows record no command, so a service request is compared only when a command came
    // out.
    if (!r.services.empty()) {
      EXPECT_EQ(r.services[0], row.service);
    }
    EXPECT_FALSE(d.escPending());
  }
}

// With the second argument true the mode toggles. With it false the result is false whatever the
// current mode.
TEST(RemoteInputDecoder, BinaryModeToggleStaysOffOnSerialLinks) {
  EXPECT_TRUE(NextBinaryMode(false, true));
  EXPECT_FALSE(NextBinaryMode(true, true));
  EXPECT_FALSE(NextBinaryMode(false, false));
  EXPECT_FALSE(NextBinaryMode(true, false));
}

// ESC then silence: the key help screen opens after more than one second and its
// answer is decoded as the pending command byte.
TEST(RemoteInputDecoder, EscapeTimeOutAsksForKeyHelp) {
  // ESC arrives with first time field 100. Timeout calls at 100 and 101 do nothing; at 102 the
  // decoder asks for key help and keeps the escape pending. The answer is then decoded as the byte
  // after ESC: '2' gives F2, Enter gives nothing, and 0 becomes the ESC NUL command AntiBlockOn.
  // lastKeyTime then takes the answer's first time field, 130.
  struct Row {
    const char* name;
    uint8_t answer;
    std::vector<Key> keys;
    std::vector<InputCommand> commands;
  };
  const std::vector<Row> rows = {
      {"answer 2 gives F2", '2', {{0, 0x3C, 0x42, 0}}, {}},
      {"answer Enter gives nothing", '\r', {}, {}},
      {"answer ESC gives an ESC key", 0x1B, {{0x1B, 0x01, 0x40, 0x0104}}, {}},
      {"link lost (0) is the command NUL", 0, {}, {InputCommand::AntiBlockOn}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoteInputDecoder d(50);
    EXPECT_EQ(d.Feed(0x1B, {100, 5}, true).command, InputCommand::None);
    EXPECT_EQ(d.Timeout({100, 6}).command, InputCommand::None);
    EXPECT_EQ(d.Timeout({101, 7}).command, InputCommand::None);
    ASSERT_EQ(d.Timeout({102, 8}).command, InputCommand::ShowKeyHelp);
    EXPECT_TRUE(d.escPending());
    DecodedInput out = d.Feed(row.answer, {130, 9}, true);
    std::vector<Key> keys;
    if (out.hasKey)
      keys.push_back({out.press.charCode, out.press.scanCode, out.press.keyStatus,
                      out.press.shiftState});
    EXPECT_EQ(keys, row.keys);
    std::vector<InputCommand> cmds;
    if (out.command != InputCommand::None) cmds.push_back(out.command);
    EXPECT_EQ(cmds, row.commands);
    EXPECT_FALSE(d.escPending());
    EXPECT_EQ(d.lastKeyTime, 130u);
  }
  // Without a pending escape, Timeout reports nothing, however late it is called.
  RemoteInputDecoder idle(50);
  EXPECT_EQ(idle.Timeout({500, 0}).command, InputCommand::None) << "no escape pending";
}

// Runs all 256 byte values. The character and the ScanCodeTable scan code are always set. timeMs
// is preset to 77 to show that no other field is written. Bytes below 0x20 get shift 0x0104,
// except CR, TAB and BS (matching their shift of 0 in the key table). 'A' to 'Z' get 0x0001, and
// every other byte gets 0. NUL also gets 0x0104 here, even though Feed drops it outside an escape.
TEST(RemoteInputDecoder, BuildCharPacketShiftRule) {
  for (int c = 0; c < 256; ++c) {
    KeyPacket k;
    k.timeMs = 77;
    BuildCharPacket(k, static_cast<uint8_t>(c));
    SCOPED_TRACE(c);
    EXPECT_EQ(k.charCode, c);
    EXPECT_EQ(k.scanCode, ScanCodeTable[c]);
    EXPECT_EQ(+k.timeMs, 77u) << "other fields untouched";
    uint16_t want = 0;
    if (c < 0x20 && c != 0x0D && c != 0x09 && c != 0x08) want = 0x0104;
    if (c >= 'A' && c <= 'Z') want = 0x0001;
    EXPECT_EQ(+k.shiftState, want);
  }
}

}  // namespace
