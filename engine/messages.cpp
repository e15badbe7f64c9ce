// SPDX-License-Identifier: MIT
#include "engine/messages.h"

#include <cstdio>

namespace telmox {

// Standard output needs both switches: the target's and SetStdout's. The sink, if one is set,
// always gets the text with the line end added.
void Messages::Say(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  if (stdout_ && stdoutAllowed_) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (sink_) sink_(text + "\n");
}

void Messages::Error(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  if (stdout_ && stdoutAllowed_) {
    // Flushes buffered standard output first, so earlier messages appear before the error on a
    // shared terminal.
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (sink_) sink_(text + "\n");
}

void Messages::SetTarget(Sink sink, bool alsoStdout) {
  std::lock_guard<std::mutex> l(mu_);
  sink_ = std::move(sink);
  // An empty sink forces stdout_ on, so messages always have a destination unless SetStdout turns
  // it off.
  stdout_ = alsoStdout || !sink_;
}

void Messages::SetStdout(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  stdoutAllowed_ = on;
}

}  // namespace telmox
