// SPDX-License-Identifier: MIT
// transfer_bench: throughput of the X/Ymodem transfers over a socket pair, 20 MB, in
// pairs run back to back: our sender and lrzsz's `sb -k`, each to our receiver; our
// receiver and `rb`, each from `sb -k`; our Ymodem-G sender to our receiver and a raw
// copy of the same bytes over the same kind of channel. Then 1 MB over a pty pair: our
// sender and `sb -k`, each to `rb` (which discards its input after every answer) and
// each to our receiver (which does not). First, 20 MB through a pty cable (two pty pairs
// joined by a relay, as a null-modem cable joins two serial ports) into rb: our sender
// and `sb -k`, medians of alternated runs. Prints MB/s and the ratios; every received
// file is compared with its original.
#include <fcntl.h>
#include <poll.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "transfer/transfer.h"

using namespace telmox;

namespace {

constexpr size_t kSize = 20u * 1024 * 1024;
constexpr size_t kPtySize = 1024 * 1024;  // the first MB of the data, as small.bin

enum class Link { Socket, Pty, PtyRelay };

// A null-modem cable between two serial ports: two pty pairs whose masters a relay
// thread joins, each program on a raw slave as on a serial port. The relay ends when
// both sides have closed.
class PtyCable {
 public:
  bool Open() {
    for (int i = 0; i < 2; ++i) {
      master_[i] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master_[i] < 0 || ::grantpt(master_[i]) != 0 || ::unlockpt(master_[i]) != 0) return false;
      slave_[i] = ::open(::ptsname(master_[i]), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios t;
      if (slave_[i] < 0 || ::tcgetattr(slave_[i], &t) != 0) return false;
      ::cfmakeraw(&t);
      ::tcsetattr(slave_[i], TCSANOW, &t);
    }
    relay_ = std::thread([this] { Relay(); });
    return true;
  }
  // The two ends; the caller closes them (the relay sees the hang-up).
  int end(int i) const { return slave_[i]; }
  ~PtyCable() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    for (int m : master_)
      if (m >= 0) ::close(m);
  }

 private:
  // Copies each side's bytes to the other as they come. A side whose program has gone
  // (hang-up) is no longer read, and what is sent to it is dropped, as on a cable whose
  // far end is unplugged; until then a full side holds the other back, as flow does.
  void Relay() {
    std::vector<char> buf(4096);
    bool gone[2] = {false, false};
    while (!stop_) {
      pollfd p[2] = {{gone[0] ? -1 : master_[0], POLLIN, 0},
                     {gone[1] ? -1 : master_[1], POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents & POLLIN) {
          const ssize_t n = ::read(master_[i], buf.data(), buf.size());
          if (n > 0 && !gone[1 - i]) {
            for (ssize_t done = 0; done < n;) {
              const ssize_t w =
                  ::write(master_[1 - i], buf.data() + done, static_cast<size_t>(n - done));
              if (w <= 0) break;
              done += w;
            }
          }
          if (n > 0) continue;
        }
        if (p[i].revents & (POLLHUP | POLLERR | POLLIN)) gone[i] = true;
      }
    }
  }
  int master_[2] = {-1, -1};
  int slave_[2] = {-1, -1};
  std::thread relay_;
  std::atomic<bool> stop_{false};
};

// A connected pair: fds[0] the sending end, fds[1] the receiving end (on a pty pair the
// master and the raw slave).
bool MakePair(Link kind, int fds[2]) {
  if (kind == Link::Socket) return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return false;
  int s = ::open(::ptsname(m), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (s < 0 || ::tcgetattr(s, &t) != 0) return false;
  ::cfmakeraw(&t);
  ::tcsetattr(s, TCSANOW, &t);
  fds[0] = m;
  fds[1] = s;
  return true;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string MakeDir(const std::string& base, const char* name) {
  std::string d = base + name + "/";
  ::mkdir(d.c_str(), 0700);
  return d;
}

void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// Starts argv in cwd on fd (stdin and stdout).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int fd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    // TRANSFER_BENCH_STDERR: a file for the programs' messages (rb -vv tells its retries).
    const char* log = std::getenv("TRANSFER_BENCH_STDERR");
    int null = ::open(log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int Reap(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TransferOptions Options(TransferVariant v = TransferVariant::Ymodem) {
  TransferOptions o;
  o.variant = v;
  o.timeouts.endOfBatchAckMs = 1000;
  o.timeouts.finishRetries = 0;
  return o;
}

bool SameFile(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> x(65536), y(65536);
  while (same) {
    size_t na = std::fread(x.data(), 1, x.size(), fa), nb = std::fread(y.data(), 1, y.size(), fb);
    if (na != nb || std::memcmp(x.data(), y.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

struct Run {
  double seconds = 0;
  bool ok = false;
};

// Our receiver on one end, `sender` (ours or sb -k) on the other.
Run ToOurReceiver(const std::string& src, const std::string& base, bool lrzszSender,
                  TransferVariant rxVariant = TransferVariant::Ymodem, Link kind = Link::Socket,
                  const std::string& file = "data.bin") {
  std::string dst = MakeDir(base, lrzszSender ? "rx_sb" : (rxVariant == TransferVariant::YmodemG ? "rx_g" : "rx_ours"));
  int sv[2];
  Run run;
  if (!MakePair(kind, sv)) return run;
  double t0 = Now();
  uint16_t rxResult = 1, txResult = 1;
  std::thread rx([&] { rxResult = TransferReceive(sv[1], dst, 0, "", 0, Options(rxVariant)); });
  if (lrzszSender) {
    pid_t pid = Spawn({"sb", "-q", "-k", file}, src, sv[0]);
    ::close(sv[0]);
    txResult = static_cast<uint16_t>(Reap(pid));
  } else {
    std::string spec = src + file;
    txResult = TransferSend(sv[0], spec, 0, "", 0, Options());
    ::close(sv[0]);
  }
  rx.join();
  run.seconds = Now() - t0;
  ::close(sv[1]);
  run.ok = rxResult == 0 && txResult == 0 && SameFile(src + file, dst + file);
  RemoveTree(dst);
  return run;
}

// `rb` on the receiving end of a pair, our sender or sb -k on the other. rb runs with
// its shortest time-out (-t 10), which bounds what a block it discarded costs.
Run ToRb(const std::string& src, const std::string& base, bool lrzszSender, Link kind,
         const std::string& file) {
  std::string dst = MakeDir(base, lrzszSender ? "rb_sb" : "rb_ours");
  int sv[2];
  Run run;
  if (!MakePair(kind, sv)) return run;
  double t0 = Now();
  pid_t rx = Spawn({"rb", "-q", "-u", "-t", "10"}, dst, sv[1]);
  ::close(sv[1]);
  int txResult;
  if (lrzszSender) {
    pid_t tx = Spawn({"sb", "-q", "-k", file}, src, sv[0]);
    ::close(sv[0]);
    txResult = Reap(tx);
  } else {
    std::string spec = src + file;
    txResult = TransferSend(sv[0], spec, 0, "", 0, Options());
    ::close(sv[0]);
  }
  int rxResult = Reap(rx);
  run.seconds = Now() - t0;
  run.ok = rxResult == 0 && txResult == 0 && SameFile(src + file, dst + file);
  RemoveTree(dst);
  return run;
}

// `rb` at one end of a pty cable, our sender or sb -k at the other; rb with its default
// time-out, as a user runs it. The time is until rb has the file and ends: a sender may
// wait on after that for an answer rb never sends (sb -k waits for the end-of-batch ACK
// rb lost as it left), which no user waits for; such a sender is ended then.
Run CableToRb(const std::string& src, const std::string& base, bool lrzszSender,
              const std::string& file) {
  std::string dst = MakeDir(base, lrzszSender ? "cable_sb" : "cable_ours");
  Run run;
  PtyCable cable;
  if (!cable.Open()) return run;
  double t0 = Now();
  pid_t rx = Spawn({"rb", "-q"}, dst, cable.end(1));
  ::close(cable.end(1));
  int txResult = -1;
  pid_t tx = 0;
  std::thread ours;
  if (lrzszSender) {
    tx = Spawn({"sb", "-q", "-k", file}, src, cable.end(0));
    ::close(cable.end(0));
  } else {
    ours = std::thread([&] {
      std::string spec = src + file;
      txResult = TransferSend(cable.end(0), spec, 0, "", 0, Options());
      ::close(cable.end(0));
    });
  }
  int rxResult = Reap(rx);
  run.seconds = Now() - t0;
  if (lrzszSender) {
    int st = 0;
    for (int i = 0; i < 100 && ::waitpid(tx, &st, WNOHANG) == 0; ++i) ::poll(nullptr, 0, 10);
    if (::kill(tx, SIGTERM) == 0) Reap(tx);
    txResult = 0;  // the file is checked below
  } else {
    ours.join();
  }
  run.ok = rxResult == 0 && txResult == 0 && SameFile(src + file, dst + file);
  RemoveTree(dst);
  return run;
}

// Runs the two sides alternately, rounds times each; the medians of each side's times
// (every run must pass for a side to pass).
template <typename A, typename B>
void MedianOf(int rounds, Run& a, A runA, Run& b, B runB, std::vector<double>* timesA = nullptr,
              std::vector<double>* timesB = nullptr) {
  std::vector<double> ta, tb;
  a.ok = b.ok = true;
  for (int i = 0; i < rounds; ++i) {
    Run x = runA(), y = runB();
    a.ok = a.ok && x.ok;
    b.ok = b.ok && y.ok;
    ta.push_back(x.seconds);
    tb.push_back(y.seconds);
  }
  if (timesA) *timesA = ta;
  if (timesB) *timesB = tb;
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  a.seconds = ta[ta.size() / 2];
  b.seconds = tb[tb.size() / 2];
}

// `sb -k` on one end, our receiver or rb on the other.
Run FromSb(const std::string& src, const std::string& base, bool useRb) {
  std::string dst = MakeDir(base, useRb ? "rb" : "ours_from_sb");
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  Run run;
  double t0 = Now();
  pid_t tx = Spawn({"sb", "-q", "-k", "data.bin"}, src, sv[0]);
  ::close(sv[0]);
  int rxResult;
  if (useRb) {
    pid_t rx = Spawn({"rb", "-q", "-u"}, dst, sv[1]);
    ::close(sv[1]);
    rxResult = Reap(rx);
  } else {
    rxResult = TransferReceive(sv[1], dst, 0, "", 0, Options());
    ::close(sv[1]);
  }
  int txResult = Reap(tx);
  run.seconds = Now() - t0;
  run.ok = rxResult == 0 && txResult == 0 && SameFile(src + "data.bin", dst + "data.bin");
  RemoveTree(dst);
  return run;
}

// The same bytes copied file to socket to file with plain reads and writes.
Run RawCopy(const std::string& src, const std::string& base) {
  std::string dst = MakeDir(base, "raw");
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  Run run;
  double t0 = Now();
  std::thread rx([&] {
    int out = ::open((dst + "data.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(65536);
    ssize_t n;
    while ((n = ::read(sv[1], buf.data(), buf.size())) > 0)
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
    ::close(out);
  });
  int in = ::open((src + "data.bin").c_str(), O_RDONLY);
  std::vector<char> buf(65536);
  ssize_t n;
  while ((n = ::read(in, buf.data(), buf.size())) > 0)
    if (::write(sv[0], buf.data(), static_cast<size_t>(n)) != n) break;
  ::close(in);
  ::shutdown(sv[0], SHUT_WR);
  rx.join();
  run.seconds = Now() - t0;
  ::close(sv[0]);
  ::close(sv[1]);
  run.ok = SameFile(src + "data.bin", dst + "data.bin");
  RemoveTree(dst);
  return run;
}

// Runs the two sides of a pair alternately, rounds times each, keeping the fastest run
// of each (the machine may be busy with other work; the best run shows the cost).
template <typename A, typename B>
void BestOf(int rounds, Run& a, A runA, Run& b, B runB) {
  a = Run{1e9, true};
  b = Run{1e9, true};
  for (int i = 0; i < rounds; ++i) {
    Run x = runA(), y = runB();
    a.ok = a.ok && x.ok;
    b.ok = b.ok && y.ok;
    if (x.seconds < a.seconds) a.seconds = x.seconds;
    if (y.seconds < b.seconds) b.seconds = y.seconds;
  }
}

void Report(const char* what, const Run& ours, const char* otherName, const Run& other,
            size_t size = kSize) {
  double mb = static_cast<double>(size) / (1024.0 * 1024.0);
  std::printf("%-34s ours %8.2f MB/s%s   %-10s %8.2f MB/s%s   ratio %.2f\n", what,
              mb / ours.seconds, ours.ok ? "" : " (FAILED)", otherName, mb / other.seconds,
              other.ok ? "" : " (FAILED)", other.seconds / ours.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // "g": only the Ymodem-G pair; "cable [rounds]": only the pty cable into rb.
  const bool onlyG = argc > 1 && std::strcmp(argv[1], "g") == 0;
  const bool onlyCable = argc > 1 && std::strcmp(argv[1], "cable") == 0;
  const int cableRounds = onlyCable && argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // The cable's file: data.bin (20 MB) unless "cable rounds small" asks for small.bin.
  const std::string cableFile = onlyCable && argc > 3 ? "small.bin" : "data.bin";
  char tmpl[] = "/tmp/telmox-bench-XXXXXX";
  std::string base = std::string(mkdtemp(tmpl)) + "/";
  std::string src = MakeDir(base, "src");
  {
    std::vector<uint8_t> data(kSize);
    uint32_t seed = 12345;
    for (auto& b : data) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    FILE* f = std::fopen((src + "data.bin").c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    f = std::fopen((src + "small.bin").c_str(), "wb");
    std::fwrite(data.data(), 1, kPtySize, f);
    std::fclose(f);
  }
  Run cableOurs, cableSb;
  cableOurs.ok = cableSb.ok = true;
  if (!onlyG) {
    std::printf("%s over a pty cable (two pty pairs joined by a relay, each end raw) into\n"
                "rb, medians of %d alternated runs, every file compared\n",
                cableFile == "data.bin" ? "20 MB" : "1 MB", cableRounds);
    std::vector<double> ta, tb;
    MedianOf(cableRounds, cableOurs, [&] { return CableToRb(src, base, false, cableFile); },
             cableSb, [&] { return CableToRb(src, base, true, cableFile); }, &ta, &tb);
    for (size_t i = 0; i < ta.size(); ++i)
      std::printf("  run %zu: ours %.2f s, sb -k %.2f s\n", i + 1, ta[i], tb[i]);
    Report("pty cable: sender -> rb", cableOurs, "sb -k", cableSb,
           cableFile == "data.bin" ? kSize : kPtySize);
  }
  if (onlyCable) {
    RemoveTree(base);
    return cableOurs.ok && cableSb.ok ? 0 : 1;
  }
  std::printf("20 MB over a socket pair, best of several runs (ratio = the other's time / ours;\n"
              ">= 1.0: ours is not slower; for Ymodem-G the target is >= 0.5 of the raw copy)\n");
  Run ourTx, sbTx, ourRx, rbRx;
  ourTx.ok = sbTx.ok = ourRx.ok = rbRx.ok = true;
  if (!onlyG) {
    BestOf(3, ourTx, [&] { return ToOurReceiver(src, base, false); }, sbTx,
           [&] { return ToOurReceiver(src, base, true); });
    Report("sender -> our receiver", ourTx, "sb -k", sbTx);
    BestOf(3, ourRx, [&] { return FromSb(src, base, false); }, rbRx,
           [&] { return FromSb(src, base, true); });
    Report("receiver <- sb -k", ourRx, "rb", rbRx);
  }
  Run g, raw;
  BestOf(9, g, [&] { return ToOurReceiver(src, base, false, TransferVariant::YmodemG); }, raw,
         [&] { return RawCopy(src, base); });
  Report("Ymodem-G ours -> ours vs raw copy", g, "raw", raw);
  Run ptyOursRb, ptySbRb, ptyOursRx, ptySbRx;
  ptyOursRb.ok = ptySbRb.ok = ptyOursRx.ok = ptySbRx.ok = true;
  if (!onlyG) {
    // One run each: what the pty case measures is lost blocks, not noise.
    std::printf("1 MB over a pty pair, one run each\n");
    ptyOursRb = ToRb(src, base, false, Link::Pty, "small.bin");
    ptySbRb = ToRb(src, base, true, Link::Pty, "small.bin");
    Report("pty: sender -> rb", ptyOursRb, "sb -k", ptySbRb, kPtySize);
    ptyOursRx = ToOurReceiver(src, base, false, TransferVariant::Ymodem, Link::Pty, "small.bin");
    ptySbRx = ToOurReceiver(src, base, true, TransferVariant::Ymodem, Link::Pty, "small.bin");
    Report("pty: sender -> our receiver", ptyOursRx, "sb -k", ptySbRx, kPtySize);
  }
  RemoveTree(base);
  bool ok = ourTx.ok && sbTx.ok && ourRx.ok && rbRx.ok && g.ok && raw.ok && ptyOursRb.ok &&
            ptySbRb.ok && ptyOursRx.ok && ptySbRx.ok && cableOurs.ok && cableSb.ok;
  return ok ? 0 : 1;
}
