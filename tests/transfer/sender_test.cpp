// SPDX-License-Identifier: MIT
// The sender's block sequences against a scripted receiver, byte for byte.
#include <gtest/gtest.h>

#include <map>

#include "script_port.h"
#include "test_files.h"
#include "transfer/sender.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

// The same fast timeouts as the receiver tests: default values with finishRetries at zero.
TransferTimeouts Fast() {
  TransferTimeouts t;
  t.finishRetries = 0;
  return t;
}

// A receiver that starts with `start` and acknowledges like a Ymodem receiver: ACK per
// block (none in G mode), then C or G after a file's header, ACK to EOT followed by
// the next start character. Counters let rows inject CAN or silence.
struct FakeReceiver {
  uint8_t start = 'C';
  // True at the start and again after each EOT. Only the first block after that is taken as a
  // header, so a wrapped data block numbered 0 is not one.
  bool expectHeader = true;
  int block = 0;             // blocks seen
  int silentAt = -1;         // no answer to this block
  int canBeforeAckAt = -1;   // CAN then ACK for this block
  int twoCanAt = -1;         // CAN CAN for this block
  // When false, the end-of-batch header gets no answer at all.
  bool ackEndOfBatch = true;
  // When false, EOT gets no answer, as if the reply were lost.
  bool answerEot = true;

  void operator()(ScriptPort& p, const std::vector<uint8_t>& w) {
    // A NAK start means checksum blocks, which are one byte shorter, so Classify must be told to
    // expect them.
    bool crc = start != kNak;
    Sent s = Classify(w, crc);
    if (s.kind == 'E') {
      if (!answerEot) return;
      // EOT is answered with ACK and then the start character again, which asks for the next
      // file's header.
      p.Feed(kAck);
      p.Feed(start);
      expectHeader = true;
      return;
    }
    // Other writes, such as the cancel bytes, are not blocks and get no answer.
    if (s.kind != 'S' && s.kind != 'X') return;
    // Counts every block written, headers and resends included. Index 0 is the first header and
    // index 1 the first data block.
    int n = block++;
    if (n == silentAt) return;
    // Two CAN instead of any answer, which the sender is expected to treat as a cancel.
    if (n == twoCanAt) return p.Feed({kCan, kCan});
    // A CAN and another byte, queued ahead of the normal answer.
    if (n == canBeforeAckAt) p.Feed({kCan, 'x'});
    bool header = expectHeader && s.number == 0;
    expectHeader = false;
    // An end-of-batch header has a zero first data byte.
    bool endOfBatch = header && s.data[0] == 0;
    if (endOfBatch && !ackEndOfBatch) return;
    // In G mode blocks are streamed and get no ACK.
    if (start != 'G') p.Feed(kAck);
    // After a file header, the start character again asks for the data. After the end-of-batch
    // header nothing more comes.
    if (header && !endOfBatch) p.Feed(start == 'G' ? 'G' : 'C');
  }
};

// Data carried by the blocks of one file, fill included.
std::vector<uint8_t> Carried(const std::vector<std::vector<uint8_t>>& writes, bool crc = true) {
  std::vector<uint8_t> out;
  bool first = true;
  for (const auto& w : writes) {
    Sent s = Classify(w, crc);
    if (s.kind == 'E') break;
    if (s.kind != 'S' && s.kind != 'X') continue;
    // Only a leading block numbered 0 is skipped as the header, and gathering stops at the first
    // EOT, so just the first file is collected. A block numbered 0 later on, as after 255 blocks,
    // counts as data. For 1000 bytes the result is 1024 bytes: the file plus 24 fill bytes.
    if (first && s.number == 0) {
      first = false;
      continue;
    }
    first = false;
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  return out;
}

struct SendRow {
  const char* name;
  // Files created in the temporary directory before the send, each given as name and size. Pattern
  // fills them with seeds 1, 2 and so on, in this order.
  std::vector<std::pair<std::string, size_t>> files;
  // The file specification, relative to the directory; it may hold wildcards.
  std::string spec;
  TransferVariant variant;
  // The scripted receiver. Its start character is also queued as the first input.
  FakeReceiver rx;
  uint16_t wantResult;
  std::string wantTrace;
};

// Lets GoogleTest print a row by its name instead of its bytes.
void PrintTo(const SendRow& r, std::ostream* os) { *os << r.name; }

// Seq("S", 3, 5) gives " S3 S4 S5". Each item has a leading space so it can follow another trace
// item directly.
std::string Seq(const char* kind, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(" ") + kind + std::to_string(i);
  return s;
}

}  // namespace

class SendSequence : public ::testing::TestWithParam<SendRow> {};

TEST_P(SendSequence, BlocksOnTheWire) {
  const SendRow& r = GetParam();
  TempDir dir;
  uint32_t seed = 1;
  for (const auto& [name, size] : r.files) WriteFile(dir / name, Pattern(size, seed++));
  ScriptPort port;
  port.Feed(r.rx.start);
  // The FakeReceiver is copied into the peer callback, so its counters change in the copy and the
  // row stays as written.
  port.peer = r.rx;
  std::string spec = dir / r.spec;
  StatusChannel none;
  // SendFiles may change the spec. Outside the 256 case the test expects it to end up holding the
  // directory path.
  uint16_t result = SendFiles(port, spec, 0, none, r.variant, Fast());
  EXPECT_EQ(result, r.wantResult);
  // Checksum framing is used only when the receiver started with NAK.
  EXPECT_EQ(Trace(port.writes, r.rx.start != kNak), r.wantTrace);
  if (r.wantResult != 256) {
    EXPECT_EQ(spec, dir.path());
  }
  if (r.wantResult == 0 && r.files.size() == 1) {
    // The blocks carry the file, then only fill bytes.
    auto want = Pattern(r.files[0].second, 1);
    auto got = Carried(port.writes, r.rx.start != kNak);
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], kCpmEof);
    // The fill is less than one 128-byte block. For example, 1000 bytes are sent as 1024, so 24 of
    // them are fill.
    EXPECT_LT(got.size() - want.size(), 128u);
  }
}

static FakeReceiver Rx(uint8_t start) {
  FakeReceiver f;
  f.start = start;
  return f;
}
static FakeReceiver RxWith(void (*tweak)(FakeReceiver&)) {
  FakeReceiver f;
  tweak(f);
  return f;
}

// Block counts follow from the sizes. 1000 bytes need eight 128-byte blocks; 2000 need X1 and
// eight S blocks for the 976-byte rest; 3000 need X1, X2 and eight S blocks; 1025 need X1 and one
// S block. Xmodem rows send no header and only the first match, and a spec that matches nothing
// still ends with the cancel sequence.
INSTANTIATE_TEST_SUITE_P(
    Rows, SendSequence,
    ::testing::Values(
        SendRow{"Exactly1024", {{"a.bin", 1024}}, "a.bin", TransferVariant::Ymodem, Rx('C'), 0,
                "S0 X1 EOT S0"},
        SendRow{"Bytes1000", {{"a.bin", 1000}}, "a.bin", TransferVariant::Ymodem, Rx('C'), 0,
                "S0" + Seq("S", 1, 8) + " EOT S0"},
        SendRow{"Empty", {{"a.bin", 0}}, "a.bin", TransferVariant::Ymodem, Rx('C'), 0, "S0 EOT S0"},
        SendRow{"NakStartGivesChecksumBlocks", {{"a.bin", 2000}}, "a.bin", TransferVariant::Ymodem,
                Rx(kNak), 0, "S0 X1" + Seq("S", 2, 9) + " EOT S0"},
        SendRow{"GStartStreams", {{"a.bin", 3000}}, "a.bin", TransferVariant::Ymodem, Rx('G'), 0,
                "S0 X1 X2" + Seq("S", 3, 10) + " EOT S0"},
        SendRow{"BatchOfTwo", {{"a.bin", 1025}, {"b.bin", 5}}, "*.bin", TransferVariant::Ymodem,
                Rx('C'), 0, "S0 X1 S2 EOT S0 S1 EOT S0"},
        SendRow{"XmodemFirstMatchOnly", {{"a.txt", 200}, {"b.txt", 200}}, "*.txt",
                TransferVariant::XmodemCrc, Rx('C'), 0, "S1 S2 EOT"},
        SendRow{"Xmodem1k", {{"a.txt", 1500}}, "a.txt", TransferVariant::Xmodem1k, Rx('C'), 0,
                "X1" + Seq("S", 2, 5) + " EOT"},
        SendRow{"NoMatchStillCancelsRemote", {}, "none*", TransferVariant::Ymodem, Rx('C'), 256,
                "CAN*5 BS*5"},
        SendRow{"CanThenOtherByteDoesNotCancel", {{"a.bin", 100}}, "a.bin", TransferVariant::Ymodem,
                RxWith([](FakeReceiver& f) { f.canBeforeAckAt = 1; }), 0, "S0 S1 EOT S0"},
        SendRow{"TwoCanCancel", {{"a.bin", 100}}, "a.bin", TransferVariant::Ymodem,
                RxWith([](FakeReceiver& f) { f.twoCanAt = 1; }), 262, "S0 S1 CAN*5 BS*5"},
        SendRow{"NoAckIsTimeout", {{"a.bin", 100}}, "a.bin", TransferVariant::Ymodem,
                RxWith([](FakeReceiver& f) { f.silentAt = 1; }), 0xFFFF, "S0 S1 CAN*5 BS*5"},
        SendRow{"XmodemLostEotAnswerIsSuccess", {{"a.txt", 10}}, "a.txt", TransferVariant::XmodemCrc,
                RxWith([](FakeReceiver& f) { f.answerEot = false; }), 0, "S1 EOT"},
        SendRow{"YmodemEotNeedsAnAnswer", {{"a.txt", 10}}, "a.txt", TransferVariant::Ymodem,
                RxWith([](FakeReceiver& f) { f.answerEot = false; }), 0xFFFF, "S0 S1 EOT CAN*5 BS*5"},
        SendRow{"LostEndOfBatchAckIsSuccess", {{"a.bin", 100}}, "a.bin", TransferVariant::Ymodem,
                RxWith([](FakeReceiver& f) { f.ackEndOfBatch = false; }), 0, "S0 S1 EOT S0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Send, MoreThan255BlocksWrapToDataBlockZero) {
  TempDir dir;
  // 300 KiB is 300 full 1024-byte blocks, so numbering passes 255 and block 256 goes out as 0.
  WriteFile(dir / "big.bin", Pattern(300 * 1024));
  ScriptPort port;
  port.Feed('C');
  port.peer = FakeReceiver{};
  std::string spec = dir / "big.bin";
  StatusChannel none;
  ASSERT_EQ(SendFiles(port, spec, 0, none, TransferVariant::Ymodem, Fast()), 0);
  // writes: header, 300 data blocks, EOT, end-of-batch header.
  ASSERT_EQ(port.writes.size(), 303u);
  for (size_t i = 1; i <= 300; ++i) {
    Sent s = Classify(port.writes[i]);
    ASSERT_EQ(s.kind, 'X') << i;
    // Each data block's number is its index modulo 256.
    ASSERT_EQ(s.number, static_cast<int>(i % 256)) << i;
  }
  auto got = Carried(port.writes);
  // Carried skips only the leading header, so the data block numbered 0 still counts and the whole
  // file comes back.
  EXPECT_EQ(got, Pattern(300 * 1024));
}

TEST(Send, NakResendsAndRepeatsEotUntilAck) {
  TempDir dir;
  WriteFile(dir / "a.bin", Pattern(10));
  ScriptPort port;
  port.Feed('C');
  int blocks = 0, eots = 0;
  // Answers by count. The header gets ACK and C; the first copy of S1 gets a NAK, the second a
  // stray C instead of an answer, and the third an ACK. The first EOT gets a NAK, the second ACK
  // and C.
  port.peer = [&](ScriptPort& p, const std::vector<uint8_t>& w) {
    Sent s = Classify(w);
    if (s.kind == 'E') return p.Feed(++eots == 1 ? std::vector<uint8_t>{kNak} : std::vector<uint8_t>{kAck, 'C'});
    if (s.kind != 'S') return;
    ++blocks;
    if (blocks == 2) return p.Feed(kNak);            // first data block rejected
    if (blocks == 3) return p.Feed({'C'});            // a stray start request: same block again
    p.Feed(kAck);
    if (blocks == 1) p.Feed('C');
  };
  std::string spec = dir / "a.bin";
  StatusCapture cap;
  StatusChannel ch = cap.Channel();
  ASSERT_EQ(SendFiles(port, spec, 0, ch, TransferVariant::Ymodem, Fast()), 0);
  EXPECT_EQ(Trace(port.writes), "S0 S1 S1 S1 EOT EOT S0");
  // The settle before each write that answers a start request (C, G) or a NAK: the
  // header, the first data block, both repeats, the second EOT and the end-of-batch
  // header; the short ACK pause before the first EOT.
  const uint32_t settle = TransferTimeouts{}.startSettleMs * 1000;
  const uint32_t ack = TransferTimeouts{}.ackSettleUs;
  EXPECT_EQ(port.pausesUs,
            (std::vector<uint32_t>{settle, settle, settle, settle, ack, settle, settle}));
  auto recs = cap.Records();
  auto actions = StatusCapture::Texts(recs, kStatusAction);
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.front(), kSendBanner);
  // Exactly one "Resending block" action is expected, even though S1 goes out three times.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "Resending block"), 1);
  EXPECT_EQ(actions.back(), "File complete");
  // The protocol text is expected twice and Finished once.
  EXPECT_EQ(StatusCapture::Texts(recs, kStatusProtocol), std::vector<std::string>({"Ymodem Send", "Ymodem Send"}));
  EXPECT_EQ(StatusCapture::Texts(recs, kStatusFinished), std::vector<std::string>({"Finished"}));
}

// The pause before every write: the settle (5 ms here) after a start request or a NAK,
// the ACK pause (1 ms here) after an ACK, doubled by every NAK to a block sent after it
// and capped at the settle; nothing between the blocks of a stream.
TEST(Send, PausesFollowTheReceiversAnswers) {
  constexpr uint32_t s = 5000;
  struct Row {
    const char* name;
    size_t size;
    std::function<void(ScriptPort&, const std::vector<uint8_t>&)> peer;
    uint8_t start;
    std::string wantTrace;
    std::vector<uint32_t> wantPausesUs;
  };
  // Every data block is refused (NAK) the first time and taken (ACK) the second.
  auto losesFirstCopies = [seen = std::map<int, int>()](ScriptPort& p,
                                                        const std::vector<uint8_t>& w) mutable {
    Sent b = Classify(w);
    if (b.kind == 'E' || b.number == 0) return p.Feed({kAck, 'C'});  // EOT or a header
    // seen counts copies per block number, so each data block's first copy is refused and its
    // second taken. The map lives in the mutable lambda, and each copy of the lambda has its own.
    p.Feed(++seen[b.number] == 1 ? kNak : kAck);
  };
  // Lost blocks traced: the ACK pause starts at 1000 µs and doubles with each NAK, giving 1000,
  // 2000 and 4000, then 8000 capped at 5000 for X5 and for the EOT. Every resend that answers a
  // NAK waits the full settle.
  const Row rows[] = {
      {"acknowledged blocks", 3000, FakeReceiver{}, 'C', "S0 X1 X2" + Seq("S", 3, 10) + " EOT S0",
       {s, s, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, s}},
      // X1 follows a start request: its NAK leaves the ACK pause; then 1, 2, 4 ms and the cap.
      {"lost blocks", 5 * 1024, losesFirstCopies, 'C', "S0 X1 X1 X2 X2 X3 X3 X4 X4 X5 X5 EOT S0",
       {s, s, s, 1000, s, 2000, s, 4000, s, s, s, s, s}},
      {"stream", 3000, Rx('G'), 'G', "S0 X1 X2" + Seq("S", 3, 10) + " EOT S0",
       {s, s, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    WriteFile(dir / "a.bin", Pattern(r.size));
    ScriptPort port;
    port.Feed(r.start);
    port.peer = r.peer;
    std::string spec = dir / "a.bin";
    StatusChannel none;
    // Small, distinct values, so each kind of pause can be told apart in pausesUs.
    TransferTimeouts t = Fast();
    t.startSettleMs = 5;
    t.ackSettleUs = 1000;
    ASSERT_EQ(SendFiles(port, spec, 0, none, TransferVariant::Ymodem, t), 0);
    EXPECT_EQ(Trace(port.writes), r.wantTrace);
    EXPECT_EQ(port.pausesUs, r.wantPausesUs);
  }
}

TEST(Send, StatusAndFailuresByCode) {
  TempDir dir;
  WriteFile(dir / "a.bin", Pattern(10));
  struct Row {
    const char* name;
    std::function<void(ScriptPort&)> setup;
    uint16_t flags;
    uint16_t want;
    const char* lastAction;
  };
  // Results by cause: 257 when the receiver never answers or never asks for data after the header,
  // 261 when a write fails, and 264 when carrier is lost with XF_CARRIER set or the link closes.
  const Row rows[] = {
      {"silent receiver", [](ScriptPort&) {}, 0, 257, "Receiver not responding"},
      {"no C after header",
       [](ScriptPort& p) {
         p.Feed('C');
         p.peer = [](ScriptPort& q, const std::vector<uint8_t>&) { q.Feed(kAck); };
       },
       0, 257, "Receiver not responding"},
      {"write fails",
       [](ScriptPort& p) {
         p.Feed('C');
         // Failed writes are still recorded, so the cancel bytes show in the trace.
         p.failWrites = true;
       },
       0, 261, "COM-write error"},
      {"carrier lost",
       [](ScriptPort& p) {
         p.Feed('C');
         // Carrier drops as soon as the first write is made.
         p.peer = [](ScriptPort& q, const std::vector<uint8_t>&) { q.carrier = false; };
       },
       XF_CARRIER, 264, "Cancelled"},
      {"link closed",
       [](ScriptPort& p) {
         p.Feed('C');
         p.peer = [](ScriptPort& q, const std::vector<uint8_t>&) { q.FeedClosed(); };
       },
       0, 264, "Cancelled"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptPort port;
    r.setup(port);
    StatusCapture cap;
    StatusChannel ch = cap.Channel();
    std::string spec = dir / "a.bin";
    EXPECT_EQ(SendFiles(port, spec, r.flags, ch, TransferVariant::Ymodem, Fast()), r.want);
    auto actions = StatusCapture::Texts(cap.Records(), kStatusAction);
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), r.lastAction);
    ASSERT_GE(port.writes.size(), 2u);
    // Every failure is expected to end with the two cancel writes, even when the writes themselves
    // fail.
    EXPECT_EQ(Trace({port.writes.end() - 2, port.writes.end()}), "CAN*5 BS*5");
  }
}

TEST(Send, AutoStartAndWholeLongName) {
  TempDir dir;
  const std::string name = "a rather long file name with blanks.data";
  WriteFile(dir / name, Pattern(3));
  ScriptPort port;
  port.Feed('C');
  port.peer = FakeReceiver{};
  // A wildcard spec that matches a long name with blanks, which the header must carry unchanged.
  std::string spec = dir / "a rather*";
  StatusChannel none;
  ASSERT_EQ(SendFiles(port, spec, XF_AUTOSTART, none, TransferVariant::Ymodem, Fast()), 0);
  // With XF_AUTOSTART the first write is expected to be exactly these three bytes, ahead of the
  // header block.
  EXPECT_EQ(std::string(port.writes[0].begin(), port.writes[0].end()), "\x19Ys");
  Sent header = Classify(port.writes[1]);
  // Parsing the header back checks the name, the size and the file's modification time.
  FileHeader h = ParseHeader(header.data.data(), header.data.size());
  EXPECT_EQ(h.name, name);
  EXPECT_EQ(h.size, 3u);
  EXPECT_EQ(h.mtime, MTime(dir / name));
}
