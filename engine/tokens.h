// SPDX-License-Identifier: MIT
// TokenSource (NextToken): the words of the TELMOX environment variable (blank
// separated, runs of blanks one separator) followed by the program's own arguments,
// each cut to 255 characters. A callback user's program line can replace the leading
// words while the arguments not yet taken stay behind them.
#pragma once
#include <string>
#include <vector>

namespace telmox {

class TokenSource {
 public:
  TokenSource(const std::string& envWords, std::vector<std::string> args);

  // The next token, or "" when the source is exhausted. peek leaves it in place.
  std::string Next(bool peek = false);
  // Replaces the remaining leading words with the blank-separated words of text.
  void RestartWords(const std::string& text);
  bool Empty() const { return wordPos_ >= words_.size() && argPos_ >= args_.size(); }

 private:
  std::vector<std::string> words_;  // remaining leading words, front first
  std::vector<std::string> args_;
  size_t wordPos_ = 0;
  size_t argPos_ = 0;
};

// Splits text at runs of blanks.
std::vector<std::string> SplitWords(const std::string& text);

}  // namespace telmox
