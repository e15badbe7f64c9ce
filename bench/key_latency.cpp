// SPDX-License-Identifier: MIT
// Key latency benchmark: the real telmox on a socket pair runs a program that echoes
// every byte it reads; 200 times a printable key is written on the link and the time
// until its echo shows on the caller's screen (decoded from what telmox sends) is
// measured. Prints the median, the 90th percentile and the worst case in milliseconds.
//   key_latency [telmox program] [telmox options...]    e.g. key_latency "" -f 20
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/telmox_session.h"

using telmox::testing::LinkKind;
using telmox::testing::RemoteTerminal;
using telmox::testing::TelmoxSession;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 200;
constexpr int kLineKeys = 70;  // keys per pass along the row before it starts over

std::string TelmoxBesideBench() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "telmox";
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));                  // .../build/bench
  return dir.substr(0, dir.rfind('/')) + "/telmox";  // .../build/telmox
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 && argv[1][0] ? argv[1] : TelmoxBesideBench();
  const std::vector<std::string> options(argv + std::min(argc, 2), argv + argc);

  TelmoxSession session(program);
  // Raw mode, so each key comes back on its own; the echo lands on row 1.
  if (!session.Start(LinkKind::Socket, options,
                     {"sh", "-c", "stty raw -echo; printf '\\033[H\\033[2Jready\\r\\n'; exec cat"},
                     {"TELMOX_PAUSE_MS=0", "TELMOX="})) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  const auto ready = [](const RemoteTerminal& r) { return r.Row(0) == "ready" && r.CursorRow() == 1; };
  if (!session.WaitFor(ready, 10000)) {
    std::fprintf(stderr, "no picture from %s:\n%s", program.c_str(),
                 session.remote().Text().c_str());
    return 1;
  }

  std::vector<double> ms;
  uint32_t seed = 12345;
  for (int i = 0; i < kKeys; ++i) {
    const int col = i % kLineKeys;
    if (col == 0 && i > 0) {
      // Back to the start of the row (untimed); each pass writes other characters.
      session.Type("\r");
      if (!session.WaitFor([](const RemoteTerminal& r) { return r.CursorCol() == 0; }, 5000)) break;
    }
    // Keys come at random moments relative to the engine's screen rounds.
    seed = seed * 1664525u + 1013904223u;
    TelmoxSession::PauseMs(static_cast<int>((seed >> 16) % 100));
    const char key = static_cast<char>('!' + i % 90);
    const auto start = Clock::now();
    session.Type(std::string(1, key));
    const bool seen = session.WaitFor(
        [col, key](const RemoteTerminal& r) { return r.Char(1, col) == static_cast<char32_t>(key); },
        5000);
    if (!seen) {
      std::fprintf(stderr, "key %d (%c) never came back\n", i, key);
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (ms.empty()) return 1;
  std::string opts;
  for (const auto& o : options) opts += " " + o;
  std::printf("key latency over a socket link (telmox%s), %zu keys:\n", opts.c_str(), ms.size());
  std::printf("  median %.1f ms   90th percentile %.1f ms   worst %.1f ms\n", Percentile(ms, 0.5),
              Percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()));
  return 0;
}
