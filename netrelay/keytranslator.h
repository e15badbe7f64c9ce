// SPDX-License-Identifier: MIT
// KeyTranslator: key presses decoded from the user's terminal, turned into the bytes the
// engine's remote input decoder reads: plain characters as themselves, and keys with no
// character of their own (function, cursor and editing keys, Alt combinations) as ESC
// plus a key letter. Pure: no I/O. It does not decode terminal bytes (platform/keys.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/keypacket.h"
#include "platform/keys.h"

namespace telmox {

struct KeyTranslatorOptions {
  bool doubleEsc = false;  // "-E": the Esc key (without Shift) is sent as ESC ESC
  bool utf8Input = false;  // the terminal types UTF-8: characters go out as CP437 bytes
  // The command key (a control character other than ESC), or kNoCommandKey. With one,
  // it takes the part ESC has in the protocol: it sends ESC, so the key after it is an
  // engine command and a pause opens the key help; typed twice it sends itself. The Esc
  // key is then always the Esc key (ESC ESC).
  int commandKey = -1;
};

inline constexpr int kNoCommandKey = -1;
inline constexpr int kDefaultCommandKey = 0x1D;  // Ctrl-], as telnet's escape character

class KeyTranslator {
 public:
  explicit KeyTranslator(KeyTranslatorOptions options = {}) : options_(options) {}

  // Appends the protocol bytes for one decoded input. Releases, flush packets and byte
  // sequences that are not keys give nothing: their ESC would reach the engine as the
  // start of a command.
  void Translate(const TerminalInput& input, std::string& out);
  // Appends the protocol bytes for one key press packet.
  void Key(const KeyPacket& key, std::string& out);

 private:
  void KeyBytes(const KeyPacket& key, std::string& out);
  void Character(uint8_t c, std::string& out);
  // Follows the engine decoder's escape state through the bytes sent.
  void Track(std::string_view sent);

  KeyTranslatorOptions options_;
  // A lone Esc (without "-E") left the engine waiting for a command byte; the next key
  // whose bytes start with ESC must first end that escape, or the two ESCs pair up.
  bool escPending_ = false;
  bool escBracket_ = false;  // the pending escape is ESC [
  // UTF-8 sequence being collected from character keys.
  uint32_t codePoint_ = 0;
  int continuationLeft_ = 0;
  int sequenceLength_ = 0;
};

// "-E" in any case, compared over at most 10 characters, in the first argument.
bool EscDoublingRequested(int argc, const char* const* argv);

}  // namespace telmox
