// SPDX-License-Identifier: MIT
// Printer redirection in the engine: the printer packet as bytes, and the printer thread
// over a scripted link and a scripted device: a job goes out packet by packet, each only
// after the caller accepted the one before, a rejected packet goes out again unchanged,
// every packet is written under the link's write lock, and the thread stops with the
// session wherever it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/printerpacket.h"
#include "engine/printer.h"
#include "tests/fakes/fake_link.h"
#include "tests/fakes/manual_clock.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::FakeLink;
using testing::ManualClock;
using testing::ScratchDir;

constexpr int kWaitMs = 10000;

bool WaitUntil(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

std::string Bytes(const PrinterPacket& p) { return std::string(p.begin(), p.end()); }

PrinterEvent Event(PrinterEventKind kind, const std::string& data = "") {
  PrinterEvent e;
  e.kind = kind;
  e.size = data.size();
  std::copy(data.begin(), data.end(), e.data);
  return e;
}
PrinterEvent Opened() { return Event(PrinterEventKind::JobOpened); }
PrinterEvent Closed() { return Event(PrinterEventKind::JobClosed); }
PrinterEvent Data(const std::string& d) { return Event(PrinterEventKind::Data, d); }

// The expected bytes of a packet, written out field by field.
std::string Expected(uint8_t type, const std::string& data, uint8_t checksum) {
  std::string p = {'\x1b', '\x02', static_cast<char>(type), static_cast<char>(data.size())};
  p += data;
  p += std::string(128 - data.size(), '\xFF');
  p += static_cast<char>(checksum);
  return p;
}

std::string Ramp(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

TEST(PrinterPacket, Bytes) {
  struct Row {
    const char* name;
    PrinterEvent event;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"a single 0x41: n = 1, 127 fill bytes, checksum 0xC2", Data("A"), Expected(3, "A", 0xC2)},
      {"job opened: no data, all fill, checksum 0", Opened(), Expected(1, "", 0)},
      {"job closed: no data, all fill, checksum 0", Closed(), Expected(2, "", 0)},
      {"no data: the fill alone sums to 0x80", Data(""), Expected(3, "", 0x80)},
      {"128 bytes 0..127: no fill, sum 0xC0", Data(Ramp(128)), Expected(3, Ramp(128), 0xC0)},
      {"NUL and 0xFF are data like any byte", Data(std::string("\0\xFF", 2)),
       Expected(3, std::string("\0\xFF", 2), 0x81)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = Bytes(PacketFor(row.event));
    ASSERT_EQ(got.size(), kPrinterPacketSize);
    EXPECT_EQ(Hex(row.expected), Hex(got));
    EXPECT_TRUE(IsPrinterPacketHeader(reinterpret_cast<const uint8_t*>(got.data())));
    EXPECT_TRUE(PrinterPacketIntact(reinterpret_cast<const uint8_t*>(got.data())));
  }
}

TEST(PrinterPacket, HeadersAndDamage) {
  const std::string good = Expected(3, "AB", static_cast<uint8_t>(0x41 + 0x42 + 126 * 0xFF));
  struct Row {
    const char* name;
    std::string packet;
    bool header;
    bool intact;
  };
  const auto with = [&good](size_t at, char c) {
    std::string p = good;
    p[at] = c;
    return p;
  };
  const std::vector<Row> rows = {
      {"intact", good, true, true},
      {"a data byte changed", with(4, 'X'), true, false},
      {"a fill byte changed", with(100, '\0'), true, false},
      {"checksum off by one", with(132, static_cast<char>(good[132] + 1)), true, false},
      {"count 128", Expected(3, Ramp(128), 0xC0), true, true},
      {"count 129 is no header", with(3, '\x81'), false, false},
      {"type 0 is no header", with(2, '\0'), false, false},
      {"type 4 is no header", with(2, '\x04'), false, false},
      {"a job packet with a count is no header", Expected(1, "x", 0), false, false},
      {"job closed with a checksum", Expected(2, "", 1), true, false},
      {"ESC 0x03 is no header", with(1, '\x03'), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* p = reinterpret_cast<const uint8_t*>(row.packet.data());
    EXPECT_EQ(row.header, IsPrinterPacketHeader(p));
    if (row.header) {
      EXPECT_EQ(row.intact, PrinterPacketIntact(p));
    }
  }
}

TEST(PrinterPacket, OnlyModesTwoAndThreeWithADeviceSendToTheCaller) {
  struct Row {
    const char* device;
    uint8_t mode;
    bool on;
  };
  for (const Row& row : std::vector<Row>{{"", 2, false},
                                          {"", 3, false},
                                          {"/tmp/prn", 1, false},
                                          {"/tmp/prn", 2, true},
                                          {"/tmp/prn", 3, true}}) {
    SCOPED_TRACE(std::string(row.device) + " mode " + std::to_string(row.mode));
    SessionParams p;
    p.printerDevice = row.device;
    p.printerMode = row.mode;
    EXPECT_EQ(row.on, RemotePrintingOn(p));
  }
}

// A link that notes any write made without the write lock.
class LockCheckingLink : public FakeLink {
 public:
  using FakeLink::FakeLink;
  ApiRet WriteLocked(const void* data, size_t count) override {
    if (!writeLock.IsLocked()) unlockedWrites.fetch_add(1);
    return FakeLink::WriteLocked(data, count);
  }
  std::atomic<int> unlockedWrites{0};
};

// The device's events, handed out one per Next as the test adds them. At every call it
// notes how many packets had been written and answered by then.
class ScriptedDevice : public PrinterSource {
 public:
  struct Call {
    size_t packetsWritten;
    int answers;
  };
  ScriptedDevice(FakeLink& link, std::atomic<int>& answers) : link_(link), answers_(answers) {}

  void Add(const std::vector<PrinterEvent>& events) {
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.insert(events_.end(), events.begin(), events.end());
    }
    cv_.notify_all();
  }
  ApiRet Next(PrinterEvent* event, std::stop_token stop) override {
    std::unique_lock<std::mutex> l(mu_);
    calls_.push_back({link_.Written().size() / kPrinterPacketSize, answers_.load()});
    if (!cv_.wait(l, stop, [this] { return !events_.empty(); })) return ApiRet::Interrupted;
    *event = events_.front();
    events_.pop_front();
    return ApiRet::Ok;
  }
  bool Pending() override {
    std::lock_guard<std::mutex> l(mu_);
    return !events_.empty();
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  FakeLink& link_;
  std::atomic<int>& answers_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<PrinterEvent> events_;
  std::vector<Call> calls_;
};

// The printer thread with a scripted device and link, and the test as the caller.
struct Rig {
  explicit Rig(LocalPrinter* local = nullptr)
      : thread(PrinterParts{link, device, answer, clock, local}),
        runner([this](std::stop_token st) { thread.Run(st); }) {}
  ~Rig() { runner = {}; }

  // Waits until n packets have been written; all packets so far, as written.
  std::vector<std::string> WaitPackets(size_t n) {
    std::string w;
    (void)WaitUntil([&] { return (w = link.Written()).size() >= n * kPrinterPacketSize; });
    std::vector<std::string> out;
    for (size_t at = 0; at + kPrinterPacketSize <= w.size(); at += kPrinterPacketSize)
      out.push_back(w.substr(at, kPrinterPacketSize));
    EXPECT_EQ(w.size() % kPrinterPacketSize, 0u) << "a packet written in pieces";
    return out;
  }
  void Answer(bool accepted) {
    answers.fetch_add(1);
    answer.Post(accepted);
  }
  // Stops the thread; false when it did not end within the wait.
  bool StopsPromptly() {
    auto stopped = std::async(std::launch::async, [this] { runner = {}; });
    return stopped.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  }

  ManualClock clock;
  LockCheckingLink link{clock};
  std::atomic<int> answers{0};
  ScriptedDevice device{link, answers};
  PrinterAnswer answer;
  PrinterThread thread;
  std::jthread runner;
};

TEST(PrinterThread, AJobGoesOutPacketByPacketEachAfterTheAcknowledgement) {
  const std::vector<PrinterEvent> job = {Opened(), Data("Hello, "), Data(Ramp(128)), Data("A"),
                                         Closed()};
  Rig rig;
  // An answer nobody waits for is no answer to the next packet.
  rig.answer.Post(true);
  rig.device.Add(job);
  for (size_t k = 1; k <= job.size(); ++k) {
    ASSERT_EQ(rig.WaitPackets(k).size(), k);
    rig.Answer(true);
  }
  // The thread is back at the device for the next job.
  ASSERT_TRUE(WaitUntil([&] { return rig.device.Calls().size() == job.size() + 1; }));
  const std::vector<std::string> sent = rig.WaitPackets(job.size());
  ASSERT_EQ(sent.size(), job.size());
  for (size_t k = 0; k < job.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Hex(Bytes(PacketFor(job[k]))), Hex(sent[k]));
  }
  // Every device read came after all packets so far had been answered.
  const auto calls = rig.device.Calls();
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].packetsWritten, i);
    EXPECT_EQ(calls[i].answers, static_cast<int>(i));
  }
  EXPECT_EQ(rig.link.unlockedWrites.load(), 0);
  EXPECT_TRUE(rig.StopsPromptly());
}

TEST(PrinterThread, ARejectedPacketGoesOutAgainUnchangedAsOftenAsAsked) {
  Rig rig;
  rig.device.Add({Opened(), Data("x"), Closed()});
  ASSERT_EQ(rig.WaitPackets(1).size(), 1u);
  rig.Answer(true);
  for (size_t n = 2; n <= 6; ++n) {
    ASSERT_EQ(rig.WaitPackets(n).size(), n);
    rig.Answer(false);
  }
  ASSERT_EQ(rig.WaitPackets(7).size(), 7u);
  rig.Answer(true);
  ASSERT_EQ(rig.WaitPackets(8).size(), 8u);
  rig.Answer(true);
  const std::vector<std::string> sent = rig.WaitPackets(8);
  const std::string data = Bytes(PacketFor(Data("x")));
  for (size_t k = 1; k <= 6; ++k) EXPECT_EQ(Hex(data), Hex(sent[k])) << k;
  EXPECT_EQ(Hex(Bytes(PacketFor(Closed()))), Hex(sent[7]));
  ASSERT_TRUE(WaitUntil([&] { return rig.device.Calls().size() == 4; }));
  // The device was read again only after the data packet was finally accepted.
  EXPECT_EQ(rig.device.Calls()[1].answers, 1);
  EXPECT_EQ(rig.device.Calls()[2].answers, 7);
  EXPECT_EQ(rig.device.Calls()[3].answers, 8);
  EXPECT_EQ(rig.link.unlockedWrites.load(), 0);
}

TEST(PrinterThread, StopsWithTheSessionWhereverItWaits) {
  struct Row {
    const char* name;
    bool holdLink;   // someone else writes to the link meanwhile
    bool giveEvent;  // otherwise the thread waits for print data
  };
  for (const Row& row : std::vector<Row>{{"waiting for an answer that never comes", false, true},
                                          {"waiting for the link", true, true},
                                          {"waiting for print data", false, false}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    if (row.holdLink) {
      ASSERT_TRUE(rig.link.writeLock.Lock());
    }
    if (row.giveEvent) rig.device.Add({Opened()});
    if (row.giveEvent && !row.holdLink) {
      ASSERT_EQ(rig.WaitPackets(1).size(), 1u);
    }
    ASSERT_TRUE(WaitUntil([&] { return !rig.device.Calls().empty(); }));
    EXPECT_TRUE(rig.StopsPromptly());
    if (row.holdLink) {
      EXPECT_EQ(rig.link.Written(), "") << "nothing written while another writer held the link";
      rig.link.writeLock.Unlock();
    }
  }
}

TEST(PrinterThread, TheEndWaitsForAJobOnlyWhileTheCallerAnswers) {
  Rig rig;
  EXPECT_TRUE(rig.thread.WaitIdle(20, 1000)) << "no job: nothing to wait for";
  rig.device.Add({Opened(), Data("ab")});
  ASSERT_EQ(rig.WaitPackets(1).size(), 1u);
  // The caller stays silent: the wait gives up.
  EXPECT_FALSE(rig.thread.WaitIdle(20, 1000));
  // The caller answers and the job ends: the wait sees it through.
  std::thread caller([&rig] {
    for (size_t k = 1; k <= 3; ++k) {
      if (rig.WaitPackets(k).size() != k) return;
      if (k == 2) rig.device.Add({Closed()});
      rig.Answer(true);
    }
  });
  EXPECT_TRUE(rig.thread.WaitIdle(kWaitMs, kWaitMs));
  caller.join();
  EXPECT_TRUE(rig.StopsPromptly());
}

TEST(PrinterThread, PrintDataNotTakenYetCountsAsAJob) {
  ManualClock clock;
  FakeLink link(clock);
  std::atomic<int> answers{0};
  ScriptedDevice device(link, answers);
  PrinterAnswer answer;
  PrinterThread thread(PrinterParts{link, device, answer, clock, nullptr});  // not running
  EXPECT_TRUE(thread.WaitIdle(20, 1000));
  device.Add({Data("waiting")});
  EXPECT_FALSE(thread.WaitIdle(20, 1000));
}

TEST(PrinterThread, ModeThreeGivesEachJobToTheLocalPrinterExactly) {
  ScratchDir dir;
  const std::string out = dir.path() + "/local.out";
  LocalPrinter local("cat > '" + out + "'");
  const std::string first = std::string("line one\r\n\0\x1b[4i\xFF", 16);
  Rig rig(&local);
  rig.device.Add({Opened(), Data(first), Data(Ramp(128)), Closed()});
  // Opened, the first data (rejected once, then again), the second, closed.
  const std::vector<bool> answers = {true, false, true, true, true};
  for (size_t k = 1; k <= answers.size(); ++k) {
    ASSERT_EQ(rig.WaitPackets(k).size(), k);
    rig.Answer(answers[k - 1]);
  }
  ASSERT_TRUE(WaitUntil([&] { return rig.device.Calls().size() == 5; }));
  local.Reap(true);
  std::ifstream in(out, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Hex(first + Ramp(128)), Hex(got)) << "the local copy holds each byte once";
}

TEST(PrinterAnswer, OnlyTheAnswerToTheExpectedPacketCounts) {
  PrinterAnswer a;
  a.Post(true);  // nobody expects one
  a.Expect();
  a.Post(false);
  a.Post(true);  // a second answer to the same packet is dropped
  EXPECT_EQ(a.Wait({}), PrinterAnswer::Result::Rejected);
  a.Expect();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(a.Wait(stop.get_token()), PrinterAnswer::Result::Stopped);
  a.Post(true);
  EXPECT_EQ(a.Wait({}), PrinterAnswer::Result::Accepted);
}

}  // namespace
}  // namespace telmox
