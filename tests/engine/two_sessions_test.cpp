// SPDX-License-Identifier: MIT
// Two sessions side by side in one process, each on its own thread, link and program:
// both callers work at the same time, each sees exactly what its own program drew and
// echoed (checked against a reference console fed the same bytes), and each session ends
// with the end record, exit code 0, its threads joined, its handles closed, its link-loan
// pipe removed and no process of its program left.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/cp437.h"
#include "common/screenpacket.h"
#include "engine/ansi.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/procfile.h"
#include "tests/fakes/remote_terminal.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::RemoteTerminal;
using testing::ScratchDir;
using SteadyClock = std::chrono::steady_clock;

struct Side {
  const char* name;
  const char* draw;    // the program's first picture; no line ends, so no pty translation
  const char* typed;   // the line the caller types
  const char* before;  // the program writes these around the line it read
  const char* after;
};

const Side kSides[] = {
    {"box in colours",
     "\033[H\033[2J\033[1;33;44m\033[3;5H┌────────┐\033[4;5H│ box ░▒ │\033[5;5H└────────┘"
     "\033[0m\033[8;1H\033[32mgreen \033[31mred \033[1;35mbright magenta\033[0m\033[20;1HType: ",
     "alpha one", "\033[22;3H\033[1;36mgot <", ">\033[0m\033[23;1H"},
    {"text on grey",
     "\033[H\033[47;30m\033[2J\033[2;10Hsecond session, black on grey\033[0m"
     "\033[12;40H\033[41;37m╔═╗\033[13;40H╚═╝\033[0m\033[24;60Hready> ",
     "beta two 2", "\033[6;1H\033[44;1;37m", "\033[K\033[0m\033[7;70H"},
};
constexpr size_t kCount = std::size(kSides);
constexpr uint32_t kFirstSession = 7700;  // session numbers name the link-loan pipes

// Side $1's program: draws, echoes the line it reads, waits for Enter. It starts a
// background process of its own, which the session's end must take along.
constexpr const char* kProgram =
    "cd \"$(dirname \"$0\")\"; stty -echo; echo $$ > pid$1\n"
    "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > bg$1\n"
    "cat draw$1; IFS= read -r line; cat before$1; printf '%s' \"$line\"; cat after$1; read x\n";

// What the caller's terminal shows for a session cell with the built-in description.
char32_t Shown(uint8_t c, uint8_t attr) {
  return Cp437ToUnicode(c < 0x20 ? AnsiEncoder::ConvertChar(c, attr) : c);
}

// The first differences between the picture and the session screen (all cells but the
// bottom-right one; a blank shows only its background), or "" when they agree.
std::string Differences(const RemoteTerminal& remote, const ConsoleSnapshot& ref) {
  std::string diffs;
  int n = 0;
  for (int r = 0; r < ref.rows && n < 6; ++r) {
    for (int c = 0; c < ref.columns && n < 6; ++c) {
      if (r == ref.rows - 1 && c == ref.columns - 1) continue;
      const size_t i = 2u * static_cast<size_t>(r * ref.columns + c);
      const uint8_t attr = ref.cells[i + 1];
      const char32_t want = Shown(ref.cells[i], attr);
      const uint8_t got = remote.Attr(r, c);
      if (want == remote.Char(r, c) && (want == U' ' ? ((got ^ attr) & 0x70) == 0 : got == attr))
        continue;
      char text[96];
      snprintf(text, sizeof text, "cell %d,%d: want U+%04X attr %02X, shows U+%04X attr %02X\n", r,
               c, static_cast<unsigned>(want), attr, static_cast<unsigned>(remote.Char(r, c)), got);
      diffs += text;
      ++n;
    }
  }
  if (remote.CursorRow() != ref.cursorRow || remote.CursorCol() != ref.cursorCol)
    diffs += "cursor at " + std::to_string(remote.CursorRow()) + "," +
             std::to_string(remote.CursorCol()) + "\n";
  return diffs;
}

// The session screen once a program has written bytes, from a console of its own.
ConsoleSnapshot Reference(const std::string& bytes) {
  Console console;
  ConsoleSnapshot snap;
  if (Failed(console.Open())) return snap;
  console.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  console.Snapshot(snap);
  return snap;
}

// The caller's end of one link: what arrived, and the picture it makes without the end
// record.
struct Caller {
  int fd = -1;
  std::string received;
  size_t fed = 0;
  bool eof = false;
  RemoteTerminal screen;

  void Type(std::string_view text) const {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  void Take() {
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
      eof = n == 0 || (errno != EAGAIN && errno != EINTR);
      return;
    }
    received.append(buf, static_cast<size_t>(n));
    // Bytes that may begin the end record wait for the rest before reaching the picture.
    const std::string_view end(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);
    size_t stop = received.size();
    if (std::string_view(received).ends_with(end)) {
      stop -= end.size();
    } else {
      for (size_t k = std::min(end.size() - 1, received.size() - fed); k > 0; --k)
        if (std::string_view(received).ends_with(end.substr(0, k))) {
          stop -= k;
          break;
        }
    }
    if (stop > fed) screen.Feed(std::string_view(received).substr(fed, stop - fed));
    fed = std::max(fed, stop);
  }
  bool EndRecordLast() const {
    const std::string_view end(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);
    return std::string_view(received).ends_with(end);
  }
};

// Reads both links as bytes come until cond holds or ms have passed.
bool WaitBoth(std::array<Caller, kCount>& callers, const std::function<bool()>& cond, int ms) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (cond()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - SteadyClock::now()).count();
    std::array<pollfd, kCount> fds{};
    nfds_t n = 0;
    for (const Caller& c : callers)
      if (!c.eof) fds[n++] = pollfd{c.fd, POLLIN, 0};
    if (left <= 0 || n == 0) return cond();
    if (poll(fds.data(), n, static_cast<int>(left)) <= 0) continue;
    for (Caller& c : callers)
      if (!c.eof) c.Take();
  }
}

size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Ended: no such process, or a zombie waiting for a parent that is not this test.
bool ProcessGone(pid_t pid) {
  ProcStat st;
  return !ReadProcStat(pid, &st) || st.ended();
}

// A process killed by the session leaves at once; its end is looked at every 10 ms.
bool WaitGone(pid_t pid, int ms) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (!ProcessGone(pid) && SteadyClock::now() < deadline) poll(nullptr, 0, 10);
  return ProcessGone(pid);
}

TEST(TwoSessions, RunSideBySideAndEndCleanly) {
  ScratchDir dir;
  const std::string pipes = dir.path() + "/pipes";
  ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
  ASSERT_EQ(setenv("TELMOX_PIPE_DIR", pipes.c_str(), 1), 0);
  // A thread started and joined first: a sanitizer's runtime starts its own helper
  // thread with the first thread of the process, which must not count as left over.
  std::thread([] {}).join();
  const size_t threadsBefore = Entries("/proc/self/task");
  const size_t fdsBefore = Entries("/proc/self/fd");

  std::array<Caller, kCount> callers;
  std::array<int, kCount> links{};
  std::array<std::vector<std::string>, kCount> args;
  std::array<ConsoleSnapshot, kCount> drawn, echoed;
  const std::string program = dir.Write("program.sh", kProgram);
  for (size_t i = 0; i < kCount; ++i) {
    const Side& side = kSides[i];
    const std::string n = std::to_string(i);
    drawn[i] = Reference(side.draw);
    echoed[i] = Reference(std::string(side.draw) + side.before + side.typed + side.after);
    dir.Write("draw" + n, side.draw);
    dir.Write("before" + n, side.before);
    dir.Write("after" + n, side.after);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    callers[i].fd = pair[0];
    links[i] = pair[1];
    args[i] = {"-l", "%" + std::to_string(pair[1]), "-e", "/bin/sh", program, n};
  }
  std::array<std::atomic<int>, kCount> codes{};
  std::array<std::thread, kCount> engines;
  for (size_t i = 0; i < kCount; ++i) {
    codes[i] = -1;
    const uint32_t number = kFirstSession + static_cast<uint32_t>(i);
    engines[i] = std::thread([&codes, &args, i, number] {
      codes[i] = RunSessionInProcess(args[i], number, SystemClock());
    });
  }

  const auto showAll = [&](const std::array<ConsoleSnapshot, kCount>& refs) {
    return WaitBoth(callers, [&] {
      for (size_t i = 0; i < kCount; ++i)
        if (!Differences(callers[i].screen, refs[i]).empty()) return false;
      return true;
    }, 10000);
  };
  const auto report = [&](const std::array<ConsoleSnapshot, kCount>& refs) {
    std::string text;
    for (size_t i = 0; i < kCount; ++i)
      text += std::string(kSides[i].name) + ":\n" + Differences(callers[i].screen, refs[i]) +
              callers[i].screen.Text();
    return text;
  };
  EXPECT_TRUE(showAll(drawn)) << report(drawn);
  std::array<pid_t, kCount> programs{}, background{};
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kSides[i].name);
    programs[i] = atoi(dir.Read("pid" + std::to_string(i)).c_str());
    background[i] = atoi(dir.Read("bg" + std::to_string(i)).c_str());
    EXPECT_GT(programs[i], 0);
    EXPECT_TRUE(background[i] > 0 && !ProcessGone(background[i]));
    EXPECT_TRUE(std::filesystem::exists(pipes + "/KVT" + std::to_string(kFirstSession + i)));
  }
  for (size_t i = 0; i < kCount; ++i) callers[i].Type(std::string(kSides[i].typed) + "\r");
  EXPECT_TRUE(showAll(echoed)) << report(echoed);

  for (Caller& c : callers) c.Type("\r");
  const bool ended = WaitBoth(callers, [&] {
    return std::all_of(callers.begin(), callers.end(), [](const Caller& c) { return c.eof; });
  }, 15000);
  EXPECT_TRUE(ended);
  // A session that hangs must not hang the test as well.
  for (pid_t pid : programs)
    if (!ended && pid > 0) kill(-pid, SIGKILL);
  for (std::thread& t : engines) t.join();

  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kSides[i].name);
    EXPECT_EQ(codes[i], 0);
    EXPECT_TRUE(callers[i].EndRecordLast()) << "the end record is not the last thing sent";
    EXPECT_EQ(Differences(callers[i].screen, echoed[i]), "") << "the last picture changed";
    // The program was collected by the session; its background process went with it.
    const pid_t reaped = waitpid(programs[i], nullptr, WNOHANG);
    EXPECT_TRUE(reaped == -1 && errno == ECHILD) << "the program was not collected";
    EXPECT_TRUE(WaitGone(background[i], 5000)) << "the program's background process lives on";
    close(callers[i].fd);
    close(links[i]);
  }
  EXPECT_EQ(Entries("/proc/self/task"), threadsBefore) << "threads left running";
  EXPECT_EQ(Entries("/proc/self/fd"), fdsBefore) << "handles left open";
  EXPECT_EQ(Entries(pipes), 0u) << "link-loan pipes left behind";
  unsetenv("TELMOX_PIPE_DIR");
}

}  // namespace
}  // namespace telmox
