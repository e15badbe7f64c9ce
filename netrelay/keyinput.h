// SPDX-License-Identifier: MIT
// KeyInput: the bytes typed on the user's terminal, decoded into keys. It is the
// terminal key decoder, plus one rule for a relay whose command key is not Esc: there
// ESC followed by anything but the start of one of the terminal's key sequences ("[", or
// "O" and a key's final) is the Esc key and then those bytes, however fast they came,
// never Alt and the byte, so that Esc typed quickly before a letter (vi's Esc then :wq)
// reaches the program as Esc and the letter. Pure: the time is passed in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/keys.h"

namespace telmox {

class KeyInput {
 public:
  // escAlone: the rule above applies.
  explicit KeyInput(bool escAlone,
                    uint32_t escTimeoutMs = TerminalKeyDecoder::kDefaultEscTimeoutMs)
      : escAlone_(escAlone), escTimeoutMs_(escTimeoutMs), decoder_(escTimeoutMs) {}

  void Feed(const uint8_t* data, size_t n, uint32_t nowMs, std::vector<TerminalInput>& out);
  void Timeout(uint32_t nowMs, std::vector<TerminalInput>& out) { decoder_.Timeout(nowMs, out); }
  bool Pending() const { return decoder_.Pending(); }
  uint32_t MsUntilTimeout(uint32_t nowMs) const { return decoder_.MsUntilTimeout(nowMs); }

 private:
  // The ESC just fed stands alone: the decoder resolves it as the Esc key now.
  void EscKeyNow(uint32_t nowMs, std::vector<TerminalInput>& out);

  bool escAlone_;
  uint32_t escTimeoutMs_;
  TerminalKeyDecoder decoder_;
  bool escLast_ = false;  // the last byte fed was an ESC the decoder still holds
};

}  // namespace telmox
