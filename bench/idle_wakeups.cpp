// SPDX-License-Identifier: MIT
// Idle wake-ups: how often the real telmox wakes while nothing happens, counted as the
// context switches (voluntary and involuntary) of all its threads over ten seconds after
// a settling second: in session mode on a socket pair running an idle program, and in
// host mode serving a pipe line nobody calls. Then how long a session takes from its
// program's end to the end record on the link, over ten runs.
//   idle_wakeups [path of telmox=<this folder>/../telmox]
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/fakes/telmox_session.h"
#include "tests/host/driver_caller.h"

using namespace telmox::testing;

namespace {

constexpr int kSettleMs = 1000;
constexpr int kMeasureMs = 10000;
constexpr int kEndRuns = 10;
const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};

// Context switches so far of each thread of pid, by thread id.
std::map<int, long> Switches(pid_t pid) {
  std::map<int, long> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/status");
    long sum = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        sum += atol(line.c_str() + line.find(':') + 1);
    }
    out[atoi(e->d_name)] = sum;
  }
  closedir(d);
  return out;
}

// Settles, then counts the wake-ups of pid's threads over the measuring time and prints
// them per second, in all and for each thread that woke at all.
void MeasureIdle(const char* what, pid_t pid) {
  TelmoxSession::PauseMs(kSettleMs);
  const std::map<int, long> before = Switches(pid);
  TelmoxSession::PauseMs(kMeasureMs);
  const std::map<int, long> after = Switches(pid);
  const double seconds = kMeasureMs / 1000.0;
  long total = 0;
  std::string busy;
  for (const auto& [tid, count] : after) {
    const auto was = before.find(tid);
    const long woke = count - (was == before.end() ? 0 : was->second);
    total += woke;
    char text[48];
    std::snprintf(text, sizeof text, " %d:%.1f", tid, static_cast<double>(woke) / seconds);
    if (woke > 0) busy += text;
  }
  std::printf("%-44s %6.1f wake-ups/s  (%zu threads%s%s)\n", what, static_cast<double>(total) / seconds, after.size(),
              busy.empty() ? "" : "; per thread:", busy.c_str());
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "idle_wakeups: %s\n", what.c_str());
  return false;
}

bool SessionIdle(const std::string& telmox) {
  TelmoxSession session(telmox);
  if (!session.Start(LinkKind::Socket, {}, {"sleep", "1000"}, kEnv))
    return Fail("cannot start telmox");
  if (!session.WaitForText("Press Esc", 10000))
    return Fail("no picture:\n" + session.remote().Text());
  MeasureIdle("session mode, idle program, socket link:", session.pid());
  return true;
}

bool HostIdle(const std::string& telmox, const std::string& dir) {
  // sample/TELMOX.CFG: a pipe line with one user.
  const std::string pipes = dir + "/pipes";
  mkdir(pipes.c_str(), 0700);
  std::ofstream(dir + "/TELMOX.CFG")
      << "\\PIPE\\TELMOX;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;WELCOME.TXT;TELMOX.LOG;_;"
         "1;5000\ndemo;telmox;_;_;Y;XTERM.PRM;_\n";
  HostProcess host;
  if (!host.Start(telmox, {"-c", "TELMOX.CFG"}, dir, {"TELMOX_PIPE_DIR=" + pipes, "TERM="}))
    return Fail("cannot start telmox");
  struct stat st;
  if (!WaitUntil([&] { return stat((pipes + "/TELMOX").c_str(), &st) == 0; }, 10000))
    return Fail("host mode did not start:\n" + host.Output());
  MeasureIdle("host mode, pipe line, no caller:", host.Pid());
  host.Stop(SIGTERM, 10000);
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The program shows a mark, waits 200 ms and ends; its last act notes the time, from which
// the end record's arrival is measured. (The mark's own arrival is no good start: it waits
// for the next screen round, up to the update interval.)
bool EndDelay(const std::string& telmox, const std::string& dir) {
  std::vector<double> fromExit;
  const std::string stamp = dir + "/stamp";
  for (int run = 0; run < kEndRuns; ++run) {
    std::remove(stamp.c_str());
    TelmoxSession session(telmox);
    if (!session.Start(LinkKind::Socket, {},
                       {"sh", "-c", "printf MARK; sleep 0.2; exec date +%s%N > " + stamp}, kEnv))
      return Fail("cannot start telmox");
    if (!session.WaitForText("MARK", 10000)) return Fail("no mark:\n" + session.remote().Text());
    if (!session.WaitFor([&](const RemoteTerminal&) { return session.endRecordSeen(); }, 10000))
      return Fail("no end record");
    const long long endNs = NowNs();
    std::ifstream in(stamp);
    long long exitNs = 0;
    if (!(in >> exitNs)) return Fail("the program left no time");
    fromExit.push_back(static_cast<double>(endNs - exitNs) / 1e6);
    session.WaitExit(10000);
  }
  std::printf("program end to end record, %d runs: median %.1f ms, max %.1f ms\n", kEndRuns,
              Median(fromExit), *std::max_element(fromExit.begin(), fromExit.end()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string telmox = argc > 1 ? argv[1] : telmox::ExecutableDir() + "../telmox";
  ScratchDir dir;
  if (dir.path().empty()) return Fail("no scratch folder"), 1;
  const bool ok =
      SessionIdle(telmox) && HostIdle(telmox, dir.path()) && EndDelay(telmox, dir.path());
  return ok ? 0 : 1;
}
