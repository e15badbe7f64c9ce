// SPDX-License-Identifier: MIT
// Host mode under a run of callers: the real `telmox` serves a pipe line, and callers one
// after another connect, log on, run a command in the shell and leave. Prints the time from
// connecting to the shell's prompt, and checks that nothing is left behind: handles of host
// mode, processes, event-log entries.
//
//   host_bench [callers=100] [path of telmox=<this folder>/../telmox]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/host/driver_caller.h"

using namespace telmox::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Each wait below gets up to 30 s: a caller's step, host mode's start, the log and clean-up
// checks, and the stop.
constexpr int kStepMs = 30000;

// Returns false so a bool function can end with `return Fail(...)`, and main can use `return
// Fail(...), 1` to exit with 1.
bool Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "host_bench: %s\n%s\n", what, detail.c_str());
  return false;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Timing starts before Connect and stops when the shell prompt shows, so it covers connecting,
// both log-on prompts and starting the shell. The marker holds the caller's number. The echoed
// command line shows "bench3-$((6*7))", while only the shell's output shows "bench3-42", so the
// last wait succeeds only after the command has really run.
bool OneCaller(const std::string& socketPath, int i, double* promptMs) {
  PipeCaller c;
  const auto start = Clock::now();
  if (!c.Connect(socketPath)) return Fail("connect failed");
  if (!c.WaitFor("Enter user name: ", kStepMs)) return Fail("no user-name prompt", c.received);
  c.Send("guest\r");
  if (!c.WaitFor("Enter password:  ", kStepMs)) return Fail("no password prompt", c.received);
  c.Send("s3cret\r");
  if (!c.WaitForScreen("prompt>", kStepMs)) return Fail("no shell prompt", c.ScreenText());
  *promptMs = Ms(Clock::now() - start);
  const std::string marker = "bench" + std::to_string(i);
  c.Send("echo " + marker + "-$((6*7))\r");
  if (!c.WaitForScreen(marker + "-42", kStepMs)) return Fail("no command output", c.ScreenText());
  c.Send("exit\r");
  if (!c.WaitClosed(kStepMs)) return Fail("the connection did not end");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes at least one caller, so `prompt` is never empty when front(), back() and at() index it.
  // A non-numeric argument gives atoi 0, which becomes 1.
  const int callers = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  const std::string telmox = argc > 2 ? argv[2] : telmox::ExecutableDir() + "../telmox";

  char tmpl[] = "/tmp/telmox-hostbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string pipeDir = dir + "/pipes";
  mkdir(pipeDir.c_str(), 0700);
  {
    std::FILE* f = std::fopen((dir + "/TELMOX.CFG").c_str(), "w");
    // The line entry names the pipe BENCH, which is why the socket is looked for as pipeDir +
    // "/BENCH". Its log file, EVENTS.LOG, is what the checks below count. The user line gives
    // guest/s3cret with /bin/sh as the program.
    std::fputs("\\PIPE\\BENCH;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;_;EVENTS.LOG;_;1;5000\n"
               "guest;s3cret;_;/bin/sh;Y;_;_\n", f);
    std::fclose(f);
  }
  HostProcess host;
  // PS1 makes the shell print "prompt> ", which OneCaller waits for on the screen.
  if (!host.Start(telmox, {"-c", "TELMOX.CFG"}, dir,
                  {"TELMOX_PIPE_DIR=" + pipeDir, "TELMOX_HOST_WAITS=1", "PS1=prompt> ", "TERM="}))
    return Fail("cannot start telmox"), 1;
  const std::string socketPath = pipeDir + "/BENCH";
  struct stat st;
  // Host mode is taken as up once the pipe's socket file exists in the pipe folder.
  if (!WaitUntil([&] { return stat(socketPath.c_str(), &st) == 0; }, kStepMs))
    return Fail("host mode did not start", host.Output()), 1;
  // Baseline taken after host mode is serving and before the first caller. The clean-up check
  // compares against it, so handles host mode holds for the line itself are not counted as left
  // behind.
  const size_t handles = host.OpenHandles().size();

  std::vector<double> prompt;
  const auto begin = Clock::now();
  for (int i = 0; i < callers; ++i) {
    double ms = 0;
    if (!OneCaller(socketPath, i, &ms)) {
      std::fprintf(stderr, "caller %d of %d failed\n", i + 1, callers);
      return 1;
    }
    prompt.push_back(ms);
  }
  const double total = Ms(Clock::now() - begin);

  const std::string logPath = dir + "/EVENTS.LOG";
  // Log entries may be written after the caller's connection has closed, so this polls until
  // exactly one "Returning to host mode" entry per caller is present.
  const bool logged = WaitUntil([&] {
    return CountOf(ReadWholeFile(logPath), " Returning to host mode") == static_cast<size_t>(callers);
  }, kStepMs);
  // Clean means no child processes remain and the open-handle count is back to the baseline.
  const bool clean = WaitUntil([&] {
    return host.Children().empty() && host.OpenHandles().size() == handles;
  }, kStepMs);
  // Read again after the waits, so the printed counts match the state the checks saw.
  const std::string log = ReadWholeFile(logPath);
  host.Stop(SIGTERM, kStepMs);

  std::sort(prompt.begin(), prompt.end());
  // Nearest-lower rank: index = floor(q·(n−1)). With n = 100 and q = 0.95 the index is 94.05 → 94,
  // the 95th smallest time.
  auto at = [&](double q) { return prompt[static_cast<size_t>(q * static_cast<double>(prompt.size() - 1))]; };
  std::printf("host mode, %d callers in a row on a pipe line (log on, one command, leave)\n", callers);
  std::printf("  connect to shell prompt: min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
              prompt.front(), at(0.5), at(0.95), prompt.back());
  std::printf("  whole run: %.1f s, %.1f ms per caller\n", total / 1000, total / callers);
  std::printf("  log entries: %zu logged on, %zu returned (of %d)%s\n",
              CountOf(log, " User successfully logged in: guest"),
              CountOf(log, " Returning to host mode"), callers, logged ? "" : "  MISSING");
  std::printf("  left behind: %s\n", clean ? "nothing (handles and processes as before)"
                                           : "HANDLES OR PROCESSES");
  // The scratch folder is removed only on this path; the early returns above leave it in /tmp.
  std::system(("rm -rf '" + dir + "'").c_str());
  return logged && clean ? 0 : 1;
}
