// SPDX-License-Identifier: MIT
// Keys typed on the user's terminal -> the engine's key-letter bytes, through the
// platform's terminal key decoder and the KeyTranslator.
#include "netrelay/keytranslator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes_printer.h"
#include "engine/input.h"
#include "platform/keys.h"

namespace telmox {
namespace {

using testing::ShowBytes;

// Bytes typed, decoded (with the ESC time-out run afterwards) and translated.
std::string Typed(const std::string& bytes, KeyTranslatorOptions options = {}) {
  TerminalKeyDecoder decoder;
  KeyTranslator translator(options);
  std::vector<TerminalInput> inputs;
  // Feeding at time 1000 and running the time-out at 5000 resolves a trailing lone ESC as the Esc
  // key instead of leaving it waiting for more bytes.
  decoder.Feed(bytes, 1000, inputs);
  decoder.Timeout(5000, inputs);
  std::string out;
  // All inputs go through one translator, and each Translate appends its bytes to out.
  for (const TerminalInput& in : inputs) translator.Translate(in, out);
  return out;
}

struct TypedRow {
  const char* name;
  std::string typed;
  std::string expected;
};

// Patterns in the table: a plain navigation key becomes ESC s, ESC, then its letter. Ctrl and Alt
// keys are wrapped as ESC l or ESC a, the letter, then ESC s. Function keys with a modifier use
// the shifted form of their letter, so F1 '1' becomes '!' and F10 '0' becomes ')'. Alt with a
// letter sends ESC and the capital letter, while Alt with '[', ',' or '1' sends nothing. Sequences
// that are not keys are dropped whole.
TEST(KeyTranslator, TerminalKeysBecomeKeyLetters) {
  const std::string E = "\x1b";
  const std::vector<TypedRow> rows = {
      {"plain letter", "a", "a"},
      {"capital letter", "A", "A"},
      {"digits and punctuation", "1,.", "1,."},
      {"Enter", "\r", "\r"},
      {"Tab", "\t", "\t"},
      {"Backspace (DEL) is BS", "\x7f", "\x08"},
      {"Ctrl-C", "\x03", "\x03"},
      {"Esc alone", E, E},
      {"Up", E + "[A", E + "s" + E + "w"},
      {"Down", E + "[B", E + "s" + E + "z"},
      {"Right", E + "[C", E + "s" + E + ">"},
      {"Left", E + "[D", E + "s" + E + "<"},
      {"Up, application cursor mode", E + "OA", E + "s" + E + "w"},
      {"Home", E + "[H", E + "s" + E + "h"},
      {"End", E + "[F", E + "s" + E + "e"},
      {"PageUp", E + "[5~", E + "s" + E + "u"},
      {"PageDown", E + "[6~", E + "s" + E + "n"},
      {"Insert", E + "[2~", E + "s" + E + "i"},
      {"Delete", E + "[3~", E + "s" + E + "d"},
      {"F1", E + "OP", E + "1"},
      {"F5", E + "[15~", E + "5"},
      {"F10", E + "[21~", E + "0"},
      {"F11", E + "[23~", E + "-"},
      {"F12", E + "[24~", E + "="},
      {"Shift-F1", E + "[1;2P", E + "s" + E + "!"},
      {"Shift-F12", E + "[24;2~", E + "s" + E + "+"},
      {"Ctrl-F1", E + "[1;5P", E + "l" + E + "!" + E + "s"},
      {"Ctrl-F11", E + "[23;5~", E + "l" + E + "_" + E + "s"},
      {"Alt-F2", E + "[1;3Q", E + "a" + E + "@" + E + "s"},
      {"Alt-F10", E + "[21;3~", E + "a" + E + ")" + E + "s"},
      {"Ctrl-PageUp", E + "[5;5~", E + "l" + E + "u" + E + "s"},
      {"Ctrl-Left", E + "[1;5D", E + "l" + E + "<" + E + "s"},
      {"Ctrl-Down", E + "[1;5B", E + "l" + E + "z" + E + "s"},
      {"Alt-Up", E + "[1;3A", E + "a" + E + "w" + E + "s"},
      {"Alt-Delete", E + "[3;3~", E + "a" + E + "d" + E + "s"},
      {"Shift-Tab", E + "[Z", E + "s" + E + "t"},
      {"Alt-q", E + "q", E + "Q"},
      {"Alt-Q", E + "Q", E + "Q"},
      {"Alt-l", E + "l", E + "L"},
      {"Alt-m", E + "m", E + "M"},
      {"Alt-Backspace", E + "\x7f", E + "\x08"},
      {"Alt-Enter", E + "\r", E + "\r"},
      {"Alt-[ has no letter", E + "[", ""},
      {"Alt-comma has no letter", E + ",", ""},
      {"Alt-1 has no letter", E + "1", ""},
      {"keypad Enter is Enter", E + "OM", "\r"},
      {"a sequence that is no key is not sent", E + "[200~", ""},
      {"Up then a letter", E + "[Ax", E + "s" + E + "wx"},
  };
  for (const TypedRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ShowBytes(row.expected), ShowBytes(Typed(row.typed)));
  }
}

TEST(KeyTranslator, EscDoubling) {
  KeyTranslatorOptions doubling;
  doubling.doubleEsc = true;
  // With doubleEsc set, a lone Esc is sent as two ESC bytes; without it, as one.
  EXPECT_EQ("ESCESC", ShowBytes(Typed("\x1b", doubling)));
  EXPECT_EQ("ESC", ShowBytes(Typed("\x1b")));

  // Shift held with Esc (a PC keyboard reports it; terminals cannot): one ESC.
  KeyPacket shiftEsc;
  // This packet is built by hand because only a PC keyboard reports Shift held with Esc. With
  // kShiftRight set, doubling is not applied.
  shiftEsc.charCode = 0x1B;
  shiftEsc.scanCode = 0x01;
  shiftEsc.keyStatus = kKeyStatusFinal;
  shiftEsc.shiftState = kShiftRight;
  std::string out;
  // Key takes a packet directly, bypassing the terminal decoder.
  KeyTranslator(doubling).Key(shiftEsc, out);
  EXPECT_EQ("ESC", ShowBytes(out));

  struct ArgRow {
    const char* name;
    std::vector<const char*> argv;
    bool expected;
  };
  // Only argv[1] equal to exactly "-E" or "-e" asks for doubling; a longer option, or the flag in
  // a later position, does not.
  const std::vector<ArgRow> rows = {
      {"-E", {"netrelay", "-E"}, true},      {"-e", {"netrelay", "-e"}, true},
      {"-Ex", {"netrelay", "-Ex"}, false},   {"no argument", {"netrelay"}, false},
      {"second argument", {"netrelay", "x", "-E"}, false},
  };
  for (const ArgRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, EscDoublingRequested(static_cast<int>(row.argv.size()), row.argv.data()));
  }
}

// The engine's own decoder is the oracle: two keys typed one after the other must reach
// it as exactly those two keys, whatever bytes carry them.
struct PairKey {
  const char* name;
  std::string typed;  // terminal bytes of the key
  // The press the engine's RemoteInputDecoder must report for this key.
  uint8_t charCode, scanCode;  // the key packet the engine must decode
};

// The keys the engine decodes; *escPending: the engine still waits for an escape's byte.
std::vector<std::pair<uint8_t, uint8_t>> EngineKeys(const std::vector<const PairKey*>& keys,
                                                    KeyTranslatorOptions options,
                                                    bool* escPending) {
  // Each key's bytes are decoded on their own and its time-out runs 1000 ms later, so a lone Esc
  // is settled before the next key arrives. The translated bytes then go one at a time into the
  // engine decoder, and every decoded press is collected.
  TerminalKeyDecoder terminal;
  KeyTranslator translator(options);
  RemoteInputDecoder engine;
  std::vector<std::pair<uint8_t, uint8_t>> got;
  uint32_t now = 1000;
  for (const PairKey* key : keys) {
    std::vector<TerminalInput> inputs;
    terminal.Feed(key->typed, now, inputs);
    // The clock moves on for each key. The first key is fed at 1000 and timed out at 2000, the
    // second is fed at 2000 and timed out at 3000.
    terminal.Timeout(now += 1000, inputs);
    std::string bytes;
    for (const TerminalInput& in : inputs) translator.Translate(in, bytes);
    for (const char sb : bytes) {
      const auto b = static_cast<unsigned char>(sb);
      const DecodedInput d = engine.Feed(b, {}, true);
      if (d.hasKey) got.emplace_back(d.press.charCode, d.press.scanCode);
    }
  }
  *escPending = engine.escPending();
  return got;
}

// Every ordered pair of the nine keys, each once without and once with -E.
TEST(KeyTranslator, AnyTwoKeysReachTheEngineAsTwoKeys) {
  const std::string E = "\x1b";
  const std::vector<PairKey> keys = {
      {"Esc", E, 0x1B, 0x01},          {"Up", E + "[A", 0xE0, 0x48},
      {"F1", E + "OP", 0x00, 0x3B},      {"Shift-F1", E + "[1;2P", 0x00, 0x54},
      {"Ctrl-Left", E + "[1;5D", 0xE0, 0x73}, {"Alt-Up", E + "[1;3A", 0x00, 0x98},
      {"a", "a", 'a', 0x1E},             {"Alt-x", E + "x", 0x00, 0x2D},
      {"Enter", "\r", 0x0D, 0x1C},
  };
  for (bool doubleEsc : {false, true}) {
    KeyTranslatorOptions options;
    options.doubleEsc = doubleEsc;
    for (const PairKey& first : keys) {
      for (const PairKey& second : keys) {
        // Without -E a lone Esc is the engine's command prefix: Esc then a character is
        // a command (Esc y), Esc Esc the Esc key, and a last Esc waits for the next byte.
        const bool isChar = second.typed.size() == 1;
        if (!doubleEsc && first.typed == E && isChar) continue;
        const bool lastEscWaits = !doubleEsc && second.typed == E;
        SCOPED_TRACE(std::string(doubleEsc ? "-E " : "") + first.name + ", " + second.name);
        std::vector<std::pair<uint8_t, uint8_t>> expected = {
            {first.charCode, first.scanCode}, {second.charCode, second.scanCode}};
        // Without -E, a second Esc leaves its byte pending in the engine decoder, so only the
        // first key can arrive.
        if (lastEscWaits) expected.pop_back();
        bool escPending = false;
        EXPECT_EQ(expected, EngineKeys({&first, &second}, options, &escPending));
        EXPECT_EQ(lastEscWaits, escPending);
      }
    }
  }
}

struct PacketRow {
  const char* name;
  uint8_t charCode, scanCode, keyStatus;
  uint16_t shiftState, driverFlags;
  std::string expected;
};

// Packets as a PC keyboard reports them, including forms the terminal decoder never makes.
TEST(KeyTranslator, PcKeyPackets) {
  const std::vector<PacketRow> rows = {
      {"release writes nothing", 'a', 0x1E, 0x40, 0, kDriverRelease, ""},
      {"Alt-[ (scan 1A)", 0x00, 0x1A, 0x42, kShiftAlt, 0, ""},
      {"Alt-Esc", 0x00, 0x01, 0x42, kShiftAlt, 0, "\x1b\x1b"},
      {"Alt-P", 0x00, 0x19, 0x42, kShiftAlt, 0, "\x1bP"},
      {"Ctrl-Home", 0xE0, 0x77, 0x42, kShiftCtrl, 0, "\x1bl\x1bh\x1bs"},
      {"Alt-End", 0x00, 0x9F, 0x42, kShiftAlt, 0, "\x1b" "a\x1b" "e\x1bs"},
      {"extended status with a character writes it", 'x', 0x2D, 0x42, 0, 0, "x"},
      {"unknown extended scan writes nothing", 0x00, 0xF0, 0x42, 0, 0, ""},
  };
  for (const PacketRow& row : rows) {
    SCOPED_TRACE(row.name);
    KeyPacket k;
    k.charCode = row.charCode;
    k.scanCode = row.scanCode;
    k.keyStatus = row.keyStatus;
    k.shiftState = row.shiftState;
    k.driverFlags = row.driverFlags;
    std::string out;
    // Default options are used, so doubleEsc is off, yet Alt-Esc still writes two ESC bytes.
    KeyTranslator().Key(k, out);
    EXPECT_EQ(ShowBytes(row.expected), ShowBytes(out));
  }
}

// On a UTF-8 terminal typed characters reach the engine as CP437 bytes.
TEST(KeyTranslator, Utf8CharactersBecomeCp437) {
  // With utf8Input set, multi-byte UTF-8 is turned into single CP437 bytes. A character with no
  // CP437 form becomes '?'. So does one whose CP437 byte would be ESC, so it cannot start an
  // escape. Each malformed sequence also becomes one '?', and a cut-short sequence does not
  // swallow the ASCII byte after it.
  KeyTranslatorOptions utf8;
  utf8.utf8Input = true;
  const std::vector<TypedRow> rows = {
      {"e acute", "\xC3\xA9", "\x82"},
      {"u umlaut between letters", "a\xC3\xBC" "b", "a\x81" "b"},
      {"box drawing (3 bytes)", "\xE2\x94\x82", "\xB3"},
      {"no CP437 form", "\xE2\x82\xAC", "?"},
      {"left arrow would be ESC", "\xE2\x86\x90", "?"},
      {"sequence cut short", "\xC3" "a", "?a"},
      {"stray continuation byte", "\xA9", "?"},
      {"overlong slash", "\xC0\xAF", "?"},
  };
  for (const TypedRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ShowBytes(row.expected), ShowBytes(Typed(row.typed, utf8)));
  }
  // Without UTF-8 the bytes go as they are.
  EXPECT_EQ(ShowBytes("\xC3\xA9"), ShowBytes(Typed("\xC3\xA9")));
}

}  // namespace
}  // namespace telmox
