// SPDX-License-Identifier: MIT
// xferview: shows a running file transfer in the terminal. Arguments: the handle
// number of the status pipe's read end and the link's handle number (shown only).
// It reads 41-byte StatusMessage records, redraws its lines in place at most ten
// times a second, and ends after the "Finished" record or when the pipe closes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr char kUsage[] =
    "Usage: xferview STATUS-FD [LINK-FD]\n"
    "Shows the progress of a Telmox file transfer: the protocol, the file, its size, the\n"
    "bytes done with a bar and the rate, read from the status pipe inherited as STATUS-FD.\n"
    "telmox starts it when a transfer asks for a status viewer; LINK-FD is only shown.\n"
    "  --help      this text\n"
    "  --version   the version\n";

// A descriptor number: digits only.
bool ToHandle(const char* s, Handle* out) {
  if (!*s) return false;
  long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9' || v > 1000000) return false;
    v = v * 10 + (*p - '0');
  }
  *out = static_cast<Handle>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("xferview (Telmox) 2.8\n", stdout);
    return 0;
  }
  Handle pipe = kNoHandle;
  if (argc < 2 || !ToHandle(argv[1], &pipe)) {
    std::fprintf(stderr, "xferview: %s (try 'xferview --help')\n",
                 argc < 2 ? "the status pipe's descriptor is missing" : "not a descriptor number");
    return 2;
  }
  if (fcntl(pipe, F_GETFD) < 0) {
    std::fprintf(stderr, "xferview: %d: no such open descriptor\n", pipe);
    return 2;
  }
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
