// SPDX-License-Identifier: MIT
// Screen benchmark: replays terminal workloads (a long listing, paging, an editor, a
// full-screen monitor, box drawing) through the session console and the screen capture,
// and through tmux with a client on a pseudo-terminal, and prints per workload the bytes
// the program wrote, the bytes sent to the remote side, and the CPU time used.
//   screen_bench            run everything (tmux comparison when tmux is installed)
//   screen_bench NAME       run the workloads whose names start with NAME ("listing")
//   screen_bench --write W  write workload W to standard output (the program under test)
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/screen.h"
#include "platform/console.h"

using namespace telmox;
using Clock = std::chrono::steady_clock;

namespace {

struct Workload {
  const char* name;
  int frameDelayMs;  // pause between frames; 0 = as fast as possible
  std::vector<std::string> frames;
};

uint32_t Next(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

std::string At(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

Workload Listing() {
  Workload w{"listing 10MB", 0, {}};
  std::string out;
  char line[128];
  for (int i = 0; out.size() < 10 * 1000 * 1000; ++i) {
    std::snprintf(line, sizeof line, "-rw-r--r-- 1 user staff %9d Dec 12 17:%02d file_%06d.txt\n",
                  (i * 7919) % 1000000, i % 60, i);
    out += line;
  }
  w.frames.push_back(out);
  return w;
}

Workload Paging() {
  Workload w{"paging", 20, {}};
  uint32_t s = 1;
  for (int page = 0; page < 100; ++page) {
    std::string f = "\x1b[H\x1b[2J";
    for (int r = 0; r < 24; ++r) {
      int len = 20 + static_cast<int>(Next(s) % 60);
      for (int i = 0; i < len; ++i) f += static_cast<char>(Next(s) % 6 == 0 ? ' ' : 'a' + Next(s) % 26);
      f += "\r\n";
    }
    f += "\x1b[7m--More--(" + std::to_string(page) + "%)\x1b[27m";
    w.frames.push_back(f);
  }
  return w;
}

std::string EditorLine(uint32_t& s) {
  static const char* kWords[] = {"int", "return", "if", "for", "while", "count", "buffer", "(", ")", "{", "}", ";"};
  std::string l;
  int indent = static_cast<int>(Next(s) % 4) * 2;
  l.append(indent, ' ');
  for (int i = 0, n = 2 + static_cast<int>(Next(s) % 8); i < n; ++i) {
    int colour = static_cast<int>(Next(s) % 4);
    l += colour == 0 ? "\x1b[38;5;33m" : colour == 1 ? "\x1b[1;32m" : colour == 2 ? "\x1b[38;2;200;120;0m" : "\x1b[0m";
    l += kWords[Next(s) % 12];
    l += "\x1b[0m ";
  }
  return l;
}

// typing: words typed at consecutive places of one line; scattered: each keystroke in
// another line, the worst case for an encoder without an insert-character sequence.
Workload Editor(bool typing) {
  Workload w{typing ? "editor typing" : "editor scatter", 15, {}};
  int row = 1, col = 1;
  uint32_t s = 2;
  auto redraw = [&] {
    std::string f = "\x1b[H\x1b[2J";
    for (int r = 1; r <= 24; ++r) f += At(r, 1) + EditorLine(s) + "\x1b[K";
    f += At(25, 1) + "\x1b[7m main.c  [+]  line 1 of 400 \x1b[K\x1b[0m" + At(1, 1);
    return f;
  };
  w.frames.push_back("\x1b[?1049h" + redraw());
  for (int i = 0; i < 200; ++i) {
    std::string f;
    if (i % 50 == 49) {
      f = redraw();
    } else if (i % 10 == 9) {  // scroll the text window by one line
      f = "\x1b[1;24r" + At(24, 1) + "\n" + EditorLine(s) + "\x1b[K\x1b[r";
    } else {  // type a character
      if (!typing || i % 8 == 0) {
        row = 1 + static_cast<int>(Next(s) % 24);
        col = 1 + static_cast<int>(Next(s) % 60);
      }
      f = At(row, col) + "\x1b[4h\x1b[33m" + static_cast<char>('a' + Next(s) % 26) + "\x1b[0m\x1b[4l";
      ++col;
    }
    f += At(25, 50) + "\x1b[7m" + std::to_string(i) + "\x1b[0m" + At(row, col);
    w.frames.push_back(f);
  }
  w.frames.push_back("\x1b[?1049l");
  return w;
}

Workload Monitor() {
  Workload w{"monitor", 100, {}};
  uint32_t s = 3;
  for (int frame = 0; frame < 30; ++frame) {
    std::string f = "\x1b[H";
    char line[160];
    std::snprintf(line, sizeof line, "top - 17:%02d:%02d up 3 days, load average: 0.%02u, 0.%02u", frame / 60,
                  frame % 60, Next(s) % 100, Next(s) % 100);
    f += line + std::string("\x1b[K\r\n\x1b[7m  PID USER      PR  NI    VIRT    RES  %CPU %MEM  COMMAND\x1b[K\x1b[0m\r\n");
    for (int r = 0; r < 23; ++r) {
      std::snprintf(line, sizeof line, "%5d user      20   0 %7u %6u %5.1f %4.1f  proc%02d\x1b[K", 1000 + r * 37,
                    100000 + r * 1000, 5000 + r * 10, (Next(s) % 1000) / 10.0, (r * 3) / 10.0, r);
      f += line;
      if (r < 22) f += "\r\n";
    }
    w.frames.push_back(f);
  }
  return w;
}

Workload Boxes() {
  Workload w{"box drawing", 5, {}};
  uint32_t s = 4;
  for (int i = 0; i < 300; ++i) {
    std::string f;
    if (i % 30 == 0) f = "\x1b[0m\x1b[2J";
    int top = 1 + static_cast<int>(Next(s) % 18), left = 1 + static_cast<int>(Next(s) % 50);
    int h = 3 + static_cast<int>(Next(s) % 5), wdt = 10 + static_cast<int>(Next(s) % 20);
    f += "\x1b[0;3" + std::to_string(Next(s) % 8) + ";4" + std::to_string(Next(s) % 8) + "m";
    std::string bar;
    for (int x = 0; x < wdt - 2; ++x) bar += "\u2500";
    f += At(top, left) + "\u250c" + bar + "\u2510";
    for (int y = 1; y < h - 1; ++y) f += At(top + y, left) + "\u2502" + std::string(wdt - 2, ' ') + "\u2502";
    f += At(top + h - 1, left) + "\u2514" + bar + "\u2518";
    f += At(top + 1, left + 2) + "\u00e9t\u00e9 \u2588\u2591";
    w.frames.push_back(f);
  }
  return w;
}

std::vector<Workload> AllWorkloads() { return {Listing(), Paging(), Editor(true), Editor(false), Monitor(), Boxes()}; }

int WriteWorkload(const char* name) {
  for (const Workload& w : AllWorkloads()) {
    if (std::string(w.name) != name) continue;
    for (const std::string& f : w.frames) {
      for (size_t off = 0; off < f.size();) {
        ssize_t n = ::write(1, f.data() + off, std::min<size_t>(65536, f.size() - off));
        if (n <= 0) return 1;
        off += static_cast<size_t>(n);
      }
      if (w.frameDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(w.frameDelayMs));
    }
    return 0;
  }
  return 2;
}

size_t RawBytes(const Workload& w) {
  size_t n = 0;
  for (const std::string& f : w.frames) {
    n += f.size();
    for (char c : f) n += c == '\n';  // the terminal driver sends LF as CR LF
  }
  return n;
}

double ProcessCpuSeconds() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

class CountingOutput : public ScreenOutput {
 public:
  void Flush(const uint8_t*, size_t count) override { bytes += count; }
  void WritePacket(const uint8_t*, size_t h, const uint8_t*, size_t b) override { bytes += h + b; }
  std::atomic<size_t> bytes{0};
};

class ConsoleSource : public ScreenSources {
 public:
  explicit ConsoleSource(Console& c) : console_(c) {}
  SourceImage Logical() override {
    console_.Snapshot(snap_);
    SourceImage s;
    s.cells = snap_.cells.data();
    s.length = static_cast<uint32_t>(snap_.cells.size());
    s.columns = snap_.columns;
    s.cursorRow = snap_.cursorRow;
    s.cursorCol = snap_.cursorCol;
    return s;
  }
  SourceImage Popup() override { return Logical(); }
  void SessionLost() override {}

 private:
  Console& console_;
  ConsoleSnapshot snap_;
};

pid_t StartOnPty(int slave, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::setenv("TERM", kConsoleTerm, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

struct Figures {
  size_t linkBytes = 0;
  double cpu = 0;
  double seconds = 0;
  double readerCpu = 0, screenCpu = 0;
};

Figures RunTelmox(const std::string& self, const Workload& w) {
  Console console;
  if (console.Open() != ApiRet::Ok) return {};
  CountingOutput out;
  ConsoleSource source(console);
  ScreenFlags flags;
  ScreenCapture capture(XtermTerminalParams(), out, source, nullptr, flags, 8192);
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  pid_t pid = StartOnPty(console.slave(), {self, "--write", w.name});
  console.CloseSlave();
  std::atomic<bool> done{false};
  Figures f;
  std::thread reader([&] {
    size_t got = 0;
    while (console.Pump(1000, &got) == ApiRet::Ok) {
    }
    f.readerCpu = ThreadCpuSeconds();
    done = true;
  });
  std::thread screen([&] {
    (void)capture.Start();
    for (;;) {
      const bool finished = done.load();
      const bool idle = capture.Round();
      if (finished && idle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // updateDelay
    }
    f.screenCpu = ThreadCpuSeconds();
  });
  reader.join();
  screen.join();
  int status;
  ::waitpid(pid, &status, 0);
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = ProcessCpuSeconds() - cpu0;
  f.linkBytes = out.bytes;
  return f;
}

double ProcCpuSeconds(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* fp = std::fopen(path, "r");
  if (!fp) return 0;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
  std::fclose(fp);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state(3) ... utime(14) stime(15).
  std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// Reads the client's terminal until it has been quiet for quietMs.
void DrainUntilQuiet(int master, std::atomic<size_t>& count, int quietMs) {
  auto last = count.load();
  auto quietSince = Clock::now();
  while (Clock::now() - quietSince < std::chrono::milliseconds(quietMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (count.load() != last) {
      last = count.load();
      quietSince = Clock::now();
    }
  }
  (void)master;
}

bool RunTmux(const std::string& self, const Workload& w, Figures* f) {
  const std::string tmux = "tmux -L telmoxbench -f /dev/null";
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  const std::string body = tmux + " wait-for go; " + self + " --write '" + w.name + "'; " + tmux +
                           " wait-for -S done; sleep 600";
  if (std::system((tmux + " new-session -d -x 80 -y 25 \"" + body + "\"").c_str()) != 0) return false;
  std::system((tmux + " set -g status off").c_str());
  const pid_t server = static_cast<pid_t>(std::atoi(Capture(tmux + " display -p '#{pid}'").c_str()));
  int master = -1, slave = -1;
  struct winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  pid_t client = StartOnPty(slave, {"tmux", "-L", "telmoxbench", "attach"});
  ::close(slave);
  std::atomic<size_t> count{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      count += static_cast<size_t>(n);
    }
  });
  DrainUntilQuiet(master, count, 500);
  const size_t bytes0 = count;
  const double cpu0 = ProcCpuSeconds(server) + ProcCpuSeconds(client);
  const auto t0 = Clock::now();
  std::system((tmux + " wait-for -S go").c_str());
  std::system((tmux + " wait-for done").c_str());
  DrainUntilQuiet(master, count, 300);
  f->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f->cpu = ProcCpuSeconds(server) + ProcCpuSeconds(client) - cpu0;
  f->linkBytes = count - bytes0;
  stop = true;
  std::system((tmux + " kill-server").c_str());
  ::close(master);
  reader.join();
  int status;
  ::waitpid(client, &status, 0);
  return true;
}

void UnchangedScreenCost() {
  Console console;
  if (console.Open() != ApiRet::Ok) return;
  std::string text;
  for (int r = 0; r < 25; ++r) text += "\x1b[" + std::to_string(31 + r % 7) + "m" + std::string(79, 'a' + r) + "\r\n";
  console.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size() - 2);
  CountingOutput out;
  ConsoleSource source(console);
  ScreenFlags flags;
  ScreenCapture capture(XtermTerminalParams(), out, source, nullptr, flags, 8192);
  (void)capture.Start();
  capture.Round();
  const size_t before = out.bytes;
  const int rounds = 200000;
  const double t0 = ThreadCpuSeconds();
  for (int i = 0; i < rounds; ++i) capture.Round();
  const double t = ThreadCpuSeconds() - t0;
  std::printf("unchanged screen: %.0f ns CPU per round (snapshot copy + one 4000-byte comparison), "
              "%zu bytes sent in %d rounds\n",
              t / rounds * 1e9, out.bytes - before, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") return WriteWorkload(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);
  char selfPath[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
  if (n <= 0) return 1;
  const std::string self(selfPath, static_cast<size_t>(n));
  const bool haveTmux = std::system("command -v tmux >/dev/null 2>&1") == 0;

  const std::string only = argc == 2 ? argv[1] : "";
  if (only.empty()) UnchangedScreenCost();
  std::printf("\n%-14s %11s | %11s %8s %8s %8s %7s | %11s %8s %7s\n", "workload", "raw bytes",
              "telmox link", "cpu s", "(vterm", "capture)", "wall s", "tmux client", "cpu s", "wall s");
  for (const Workload& w : AllWorkloads()) {
    if (std::string(w.name).rfind(only, 0) != 0) continue;
    Figures ours = RunTelmox(self, w);
    Figures theirs;
    const bool tmuxRan = haveTmux && RunTmux(self, w, &theirs);
    std::printf("%-14s %11zu | %11zu %8.3f %8.3f %8.3f %7.2f |", w.name, RawBytes(w), ours.linkBytes,
                ours.cpu, ours.readerCpu, ours.screenCpu, ours.seconds);
    if (tmuxRan) {
      std::printf(" %11zu %8.3f %7.2f\n", theirs.linkBytes, theirs.cpu, theirs.seconds);
    } else {
      std::printf(" %11s\n", "(no tmux)");
    }
    std::fflush(stdout);
  }
  std::printf("\nraw bytes: what the program wrote (LF counted as CR LF); link: bytes the capture sent;\n"
              "cpu: process CPU of the console reader and screen threads (tmux: server + client).\n");
  return 0;
}
