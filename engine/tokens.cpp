// SPDX-License-Identifier: MIT
#include "engine/tokens.h"

namespace telmox {
namespace {
// Splits blank-separated text into words of at most 255 characters and serves them as tokens ahead
// of the program arguments. The environment text is cut to 255 characters before splitting.
// RestartWords replaces the words without moving the arguments' position.
constexpr size_t kMaxToken = 255;
constexpr size_t kMaxEnvText = 255;
}  // namespace

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(cur.substr(0, kMaxToken));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur.substr(0, kMaxToken));
  return out;
}

TokenSource::TokenSource(const std::string& envWords, std::vector<std::string> args)
    : words_(SplitWords(envWords.substr(0, kMaxEnvText))), args_(std::move(args)) {
  for (auto& a : args_)
    if (a.size() > kMaxToken) a.resize(kMaxToken);
}

std::string TokenSource::Next(bool peek) {
  // With words "a b" and argument "c", Next returns a, b, c, then "".
  if (wordPos_ < words_.size()) return peek ? words_[wordPos_] : words_[wordPos_++];
  if (argPos_ < args_.size()) return peek ? args_[argPos_] : args_[argPos_++];
  return {};
}

void TokenSource::RestartWords(const std::string& text) {
  words_ = SplitWords(text);
  wordPos_ = 0;
}

}  // namespace telmox
