// SPDX-License-Identifier: MIT
// Keys between key packets and an xterm-compatible terminal. EncodeKey turns a key
// press into the bytes a program on a terminal expects; TerminalKeyDecoder turns the
// bytes typed on a terminal into key packets, passing byte sequences that are not keys
// through unchanged. Both are pure: no I/O, the time is passed in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/keypacket.h"

namespace telmox {

// Modes the receiving program has set (DECCKM and DECKPAM).
struct KeyEncoderModes {
  bool applicationCursor = false;  // plain cursor keys, Home and End as ESC O x
  bool applicationKeypad = false;  // keypad Enter as ESC O M
  // Characters of 0x80 and above are code page 437 (keys from the caller) and are sent
  // as UTF-8; otherwise they are bytes the operator typed and pass unchanged.
  bool cp437Characters = false;
};

// Appends the bytes for a key press to out. Release packets, flush packets, packets
// without the final-character status and keys with no terminal form give nothing.
void EncodeKey(const KeyPacket& packet, KeyEncoderModes modes, std::string& out);
std::string EncodeKey(const KeyPacket& packet, KeyEncoderModes modes = {});

// One result of the terminal decoder: a key packet (a press, then its release with
// the same time stamp) or bytes that are not a key, to be passed on unchanged.
struct TerminalInput {
  enum class Kind : uint8_t { Key, Raw };
  Kind kind = Kind::Key;
  KeyPacket packet{};
  std::string raw;
};

// Incremental decoder of a terminal's key bytes. Typical loop: poll the terminal with
// a time-out of MsUntilTimeout(now) while Pending(), Feed what was read, call Timeout
// when the poll times out, and deliver each result in order (keys as packets, Raw
// bytes straight to the program). Bytes may arrive in any pieces; an
// ESC that might start a sequence waits for the next byte, and when none comes within
// escTimeoutMs Timeout resolves it (a lone ESC is the Esc key, ESC x is Alt-x, an
// unfinished sequence passes through as raw bytes).
class TerminalKeyDecoder {
 public:
  static constexpr uint32_t kDefaultEscTimeoutMs = 50;
  explicit TerminalKeyDecoder(uint32_t escTimeoutMs = kDefaultEscTimeoutMs)
      : escTimeoutMs_(escTimeoutMs) {}

  // Decodes bytes received at nowMs; an earlier sequence that has timed out is
  // resolved first.
  void Feed(const uint8_t* data, size_t len, uint32_t nowMs, std::vector<TerminalInput>& out);
  void Feed(std::string_view bytes, uint32_t nowMs, std::vector<TerminalInput>& out) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nowMs, out);
  }

  // Resolves a pending sequence once escTimeoutMs have passed since its last byte.
  void Timeout(uint32_t nowMs, std::vector<TerminalInput>& out);

  bool Pending() const { return state_ != State::Ground; }
  // Milliseconds until Timeout has work; 0 when it is due now or nothing is pending.
  uint32_t MsUntilTimeout(uint32_t nowMs) const;

 private:
  enum class State : uint8_t { Ground, Esc, Csi, CsiBracket, Ss3, OscStart, Osc, OscEsc, Mouse };

  void Byte(uint8_t b, std::vector<TerminalInput>& out);
  void EscByte(uint8_t b, std::vector<TerminalInput>& out);
  // Inside a CSI or SS3 sequence: collects a parameter byte (low to 0x3F), giving the
  // sequence up as raw input once it grows too long, or abandons the sequence for a byte
  // that cannot end it. False for a final byte, which the caller decodes.
  bool SequenceByte(uint8_t b, uint8_t low, std::vector<TerminalInput>& out);
  void CsiByte(uint8_t b, std::vector<TerminalInput>& out);
  void Ss3Byte(uint8_t b, std::vector<TerminalInput>& out);
  void OscByte(uint8_t b, std::vector<TerminalInput>& out);
  // Ends an unfinished sequence: "ESC x" counts as Alt-x, anything longer as raw.
  void Abandon(std::vector<TerminalInput>& out);
  void Raw(std::string bytes, std::vector<TerminalInput>& out);
  void Key(KeyPacket k, std::vector<TerminalInput>& out);

  uint32_t escTimeoutMs_;
  State state_ = State::Ground;
  std::string seq_;  // bytes of the sequence being collected, ESC first
  int mouseBytesLeft_ = 0;
  uint32_t lastByteMs_ = 0;
  uint32_t nowMs_ = 0;
};

}  // namespace telmox
