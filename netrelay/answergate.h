// SPDX-License-Identifier: MIT
// AnswerGate: the printer answers (ESC ACK, ESC NAK) share the engine's input with the
// user's keys, and the engine reads both with one decoder: an answer written between an
// ESC the user typed and the key letter that completes it would be read as keys, and the
// answer lost. The gate follows the key stream as that decoder does (ESC opens an escape
// command, ESC ESC closes it, ESC [ waits for one more byte) and holds answers while one
// is open. Pure: it says what to write; the relay writes it.
#pragma once
#include <string>
#include <string_view>

namespace telmox {

class AnswerGate {
 public:
  // Keys about to be written: the bytes to write, the keys followed by the answers
  // held back when they leave no escape command open.
  std::string Keys(std::string_view keys);
  // An answer: the bytes to write now ("" while an escape command is open).
  std::string Answer(std::string_view answer);
  bool escapeOpen() const { return escPending_; }

 private:
  void Follow(unsigned char b);

  bool escPending_ = false;
  bool bracket_ = false;
  std::string held_;
};

}  // namespace telmox
