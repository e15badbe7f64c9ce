// SPDX-License-Identifier: MIT
#include "netrelay/answergate.h"

namespace telmox {
namespace {
constexpr unsigned char kEsc = 0x1B;
}  // namespace

// Each ESC toggles the open state, so ESC ESC closes the command; while one is open, '[' marks the
// bracket and waits for one more byte, and any other byte closes it.
void AnswerGate::Follow(unsigned char b) {
  if (escPending_ && b != kEsc) {
    if (bracket_ || b != '[') {
      escPending_ = false;
      bracket_ = false;
    } else {
      bracket_ = true;
    }
    return;
  }
  if (b == kEsc) {
    escPending_ = !escPending_;
    if (!escPending_) bracket_ = false;
  }
}

std::string AnswerGate::Keys(std::string_view keys) {
  std::string out(keys);
  for (char c : keys) Follow(static_cast<unsigned char>(c));
  // Held answers go out only after the keys that close the command, so the decoder reads them
  // outside it.
  if (!escPending_ && !held_.empty()) {
    out += held_;
    held_.clear();
  }
  return out;
}

std::string AnswerGate::Answer(std::string_view answer) {
  if (escPending_) {
    held_ += answer;
    return {};
  }
  return std::string(answer);
}

}  // namespace telmox
