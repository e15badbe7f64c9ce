// SPDX-License-Identifier: MIT
#include "engine/say.h"

#include <cstdio>
#include <mutex>

namespace telmox {
namespace {
// Writes each engine message with a line end to standard output, to an optional sink, or both,
// under one mutex so messages never interleave and the sink changes only between them.
std::mutex gMu;
std::function<void(const std::string&)> gSink;
bool gStdout = true;
}  // namespace

void Say(const std::string& text) {
  std::lock_guard<std::mutex> l(gMu);
  if (gStdout) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (gSink) gSink(text + "\n");
}

void SetSayTarget(std::function<void(const std::string&)> sink, bool alsoStdout) {
  std::lock_guard<std::mutex> l(gMu);
  gSink = std::move(sink);
  // Without a sink, standard output stays on.
  gStdout = alsoStdout || !gSink;
}

}  // namespace telmox
