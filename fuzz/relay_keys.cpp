// SPDX-License-Identifier: MIT
// Fuzz target: netrelay's key path, as the relay chains it: bytes from the user's
// terminal through the terminal key decoder and the key translator into the engine's
// remote input decoder. Byte 0 holds the translator's options (bit 0: Esc doubled, bit 1:
// UTF-8 terminal, bit 2: Ctrl-] as the command key, where Esc is always the Esc key); the last byte picks a key from a table (letters, Enter, Esc, cursor
// and editing keys, F1-F12, Alt-letters); the bytes between are whatever the terminal
// sent before. The oracle: after those bytes and a pause, the key typed reaches the
// engine as the same key it is on a fresh connection. Only where the earlier bytes left
// the engine an escape of the user's own (Esc not doubled, then no key yet), a
// character typed next is that escape's command byte, as the user meant it, and Esc
// typed next is the Esc key.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input.h"
#include "fuzz/fuzz_check.h"
#include "netrelay/keyinput.h"
#include "netrelay/keytranslator.h"
#include "platform/keys.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

constexpr size_t kKeyboardChunk = 256;  // what the relay reads at once
constexpr uint8_t kEsc = 0x1B;

struct TypedKey {
  std::string bytes;  // what a terminal sends for it
  bool character;     // a plain character: no escape of its own
};

const std::vector<TypedKey>& Keys() {
  static const std::vector<TypedKey> keys = [] {
    std::vector<TypedKey> k;
    const std::string E = "\x1b";
    for (char c = 'a'; c <= 'z'; ++c) k.push_back({std::string(1, c), true});
    for (char c = 'A'; c <= 'Z'; ++c) k.push_back({std::string(1, c), true});
    k.push_back({"\r", true});
    k.push_back({E, false});
    for (const char* s : {"[A", "[B", "[C", "[D", "OA", "OB", "OC", "OD", "[H", "[F", "[2~",
                          "[3~", "[5~", "[6~", "OP", "OQ", "OR", "OS", "[15~", "[17~", "[18~",
                          "[19~", "[20~", "[21~", "[23~", "[24~", "[Z", "[1;5D", "[1;2P"})
      k.push_back({E + s, false});
    for (char c = 'a'; c <= 'z'; ++c) k.push_back({E + c, false});
    return k;
  }();
  return keys;
}

struct Chain {
  explicit Chain(KeyTranslatorOptions options)
      : terminal(options.commandKey != kNoCommandKey), translator(options) {}

  // Bytes typed at nowMs, then the decoder's time-out; the keys the engine decodes.
  std::vector<KeyPacket> Type(std::string_view typed, uint32_t nowMs) {
    std::vector<TerminalInput> inputs;
    for (size_t pos = 0; pos < typed.size(); pos += kKeyboardChunk) {
      const std::string_view chunk = typed.substr(pos, kKeyboardChunk);
      terminal.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), nowMs, inputs);
    }
    terminal.Timeout(nowMs + 1000, inputs);
    FUZZ_CHECK(!terminal.Pending());
    std::string bytes;
    for (const TerminalInput& in : inputs) translator.Translate(in, bytes);
    std::vector<KeyPacket> keys;
    for (char b : bytes) {
      const DecodedInput d = engine.Feed(static_cast<uint8_t>(b), {}, true);
      if (d.hasKey) keys.push_back(d.press);
    }
    return keys;
  }

  KeyInput terminal;
  KeyTranslator translator;
  RemoteInputDecoder engine;
};

bool SameKey(const KeyPacket& a, const KeyPacket& b) {
  return a.charCode == b.charCode && a.scanCode == b.scanCode && a.keyStatus == b.keyStatus &&
         a.shiftState == b.shiftState;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzInput in(data, size - 1);
  const uint8_t flags = in.Byte();
  KeyTranslatorOptions options;
  options.doubleEsc = (flags & 1) != 0;
  options.utf8Input = (flags & 2) != 0;
  if (flags & 4) options.commandKey = kDefaultCommandKey;
  const bool escPrefix = !options.doubleEsc && options.commandKey == kNoCommandKey;
  const TypedKey& key = Keys()[data[size - 1] % Keys().size()];

  Chain fresh(options);
  const std::vector<KeyPacket> want = fresh.Type(key.bytes, 1000);

  Chain chain(options);
  (void)chain.Type(in.Rest(), 1000);
  const bool userEscape = chain.engine.escPending();
  const std::vector<KeyPacket> got = chain.Type(key.bytes, 5000);

  if (key.bytes == "\x1b" && escPrefix) {
    // A lone Esc waits for its command byte; after an escape it is the Esc key.
    FUZZ_CHECK(want.empty());
    if (userEscape)
      FUZZ_CHECK(got.size() == 1 && got[0].charCode == kEsc && !chain.engine.escPending());
    else
      FUZZ_CHECK(got.empty() && chain.engine.escPending());
    return 0;
  }
  if (key.character && userEscape) return 0;
  FUZZ_CHECK(!want.empty());
  FUZZ_CHECK(!got.empty());
  FUZZ_CHECK(SameKey(got.back(), want.back()));
  return 0;
}
