// SPDX-License-Identifier: MIT
// xferview: shows a running file transfer in the terminal. Arguments: the handle
// number of the status pipe's read end and the link's handle number (shown only).
// It reads 41-byte StatusMessage records, redraws its lines in place at most ten
// times a second, and ends after the "Finished" record or when the pipe closes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/handle.h"
#include "transfer/xferview.h"

using namespace telmox;

namespace {

size_t TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col - 1;
  return 79;
}

void Draw(const XferViewState& s, size_t* drawn) {
  std::string out;
  if (*drawn) out += "\x1b[" + std::to_string(*drawn) + "A";
  auto lines = RenderStatus(s, SystemClock().Millis(), TerminalWidth());
  for (const auto& l : lines) out += "\r" + l + "\x1b[K\n";
  *drawn = lines.size();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xferview <status pipe handle> [link handle]\n");
    return 1;
  }
  Handle pipe = std::atoi(argv[1]);
  std::printf("File Transfer status%s%s\n", argc > 2 ? " - link " : "", argc > 2 ? argv[2] : "");
  XferViewState state;
  size_t drawn = 0;
  uint32_t lastDraw = 0;
  StatusMessage m;
  for (;;) {
    size_t have = 0;
    while (have < m.size()) {
      size_t got = 0;
      if (Failed(Read(pipe, m.data() + have, m.size() - have, &got)) || got == 0) break;
      have += got;
    }
    if (have < m.size()) break;  // the transfer went away without "Finished"
    uint32_t now = SystemClock().Millis();
    ApplyStatus(state, m, now);
    if (state.finished) break;
    if (now - lastDraw >= 100 || m[0] == kStatusFileName) {
      Draw(state, &drawn);
      lastDraw = now;
    }
  }
  (void)Close(pipe);
  state.finished = true;
  Draw(state, &drawn);
  return 0;
}
