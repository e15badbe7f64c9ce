// SPDX-License-Identifier: MIT
// The receiver against scripted senders: answers on the wire, files on disk.
#include <gtest/gtest.h>

#include "script_port.h"
#include "test_files.h"
#include "transfer/receiver.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

// The default TransferTimeouts with only finishRetries set to zero. Every Receive call below uses
// them, and ScriptPort answers an empty queue with an immediate time-out, so retries cost no real
// time.
TransferTimeouts Fast() {
  TransferTimeouts t;
  t.finishRetries = 0;
  return t;
}

// Copies n bytes of v from offset `from` and pads with kCpmEof where v runs out, so a tail always
// fills a whole block. For 200 bytes, Slice(v, 128, 128) holds bytes 128..199 and then 56 fill
// bytes.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  std::vector<uint8_t> out(n, kCpmEof);
  for (size_t i = 0; i < n && from + i < v.size(); ++i) out[i] = v[from + i];
  return out;
}

// A sender's bytes for one file: header, then 1024-byte blocks, then 128-byte blocks
// for the tail, then EOT.
std::vector<uint8_t> FileBytes(const FileHeader& h, const std::vector<uint8_t>& content,
                               bool crc = true) {
  std::vector<uint8_t> out = HeaderBlock(h, crc);
  size_t pos = 0;
  // Data blocks are numbered from 1. As a uint8_t the number wraps from 255 to 0.
  uint8_t n = 1;
  while (pos < content.size()) {
    // A 1024-byte block is used only while at least 1024 bytes remain; after that come 128-byte
    // blocks. 2100 bytes go out as 1024, 1024 and one 128-byte block holding 52 bytes and 76 fill
    // bytes; 1000 bytes go out as eight 128-byte blocks.
    size_t size = content.size() - pos >= 1024 ? 1024 : 128;
    auto b = Block(n++, Slice(content, pos, size), crc);
    out.insert(out.end(), b.begin(), b.end());
    pos += size;
  }
  out.push_back(kEot);
  return out;
}

// A header built from a default FileHeader is the block these tests send to close a batch. The
// traces expect the receiver to ACK it with no further start request.
std::vector<uint8_t> EndOfBatch() { return HeaderBlock(FileHeader{}); }

// Runs ReceiveFiles with the fast timeouts, renaming on collision and plain Ymodem unless told
// otherwise. With no channel given, status goes to a default StatusChannel that lives only for
// this call.
uint16_t Receive(ScriptPort& port, const std::string& dir, uint16_t flags = XF_RENAME,
                 TransferVariant v = TransferVariant::Ymodem, StatusChannel* ch = nullptr) {
  StatusChannel none;
  return ReceiveFiles(port, dir, flags, ch ? *ch : none, v, Fast());
}

}  // namespace

TEST(Receive, BatchOfTwoFilesCutToSizeWithTimes) {
  TempDir dir;
  auto a = Pattern(1000, 1), b = Pattern(2100, 2);
  ScriptPort port;
  // a.bin is 1000 bytes sent as eight 128-byte blocks (1024 bytes), so the file on disk is right
  // only if the receiver cuts it to the header's size. The header also carries the modification
  // time checked below.
  port.Feed(FileBytes({"a.bin", 1000, true, 725846400}, a));
  port.Feed(FileBytes({"b.bin", 2100, true, 1700000001}, b));
  port.Feed(EndOfBatch());
  StatusCapture cap;
  StatusChannel ch = cap.Channel();
  ASSERT_EQ(Receive(port, dir.path(), XF_RENAME, TransferVariant::Ymodem, &ch), 0);
  // Each file opens with C, the ACK of its header, and a second C that asks for the data. Then
  // comes one ACK per data block and one for EOT.
  EXPECT_EQ(Trace(port.writes),
            "C ACK C ACK ACK ACK ACK ACK ACK ACK ACK ACK "  // a: header, 8 blocks, EOT
            "C ACK C ACK ACK ACK ACK "                      // b: header, 2 + 1 blocks, EOT
            "C ACK");                                       // end-of-batch header
  EXPECT_EQ(ReadFile(dir / "a.bin"), a);
  EXPECT_EQ(ReadFile(dir / "b.bin"), b);
  EXPECT_EQ(MTime(dir / "a.bin"), 725846400);
  EXPECT_EQ(MTime(dir / "b.bin"), 1700000001);
  auto recs = cap.Records();
  auto actions = StatusCapture::Texts(recs, kStatusAction);
  EXPECT_EQ(actions.back(), "Receive completed");
  EXPECT_EQ(StatusCapture::Texts(recs, kStatusFileName), std::vector<std::string>({"a.bin", "b.bin"}));
  EXPECT_EQ(StatusCapture::Texts(recs, kStatusProtocol).front(), "Ymodem Receive");
}

TEST(Receive, HeaderWithoutTimeAndLargeBlockCut) {
  TempDir dir;
  auto data = Pattern(1000);
  ScriptPort port;
  port.Feed(HeaderBlock({"x", 1000, false, 0}));
  // One 1024-byte block carries the 1000 bytes plus 24 fill bytes, which the header size of 1000
  // must cut off.
  port.Feed(Block(1, Slice(data, 0, 1024)));
  port.Feed(kEot);
  port.Feed(EndOfBatch());
  // The header has no time, so the file's time can only be the time of writing, no earlier than
  // this moment.
  time_t before = time(nullptr);
  ASSERT_EQ(Receive(port, dir.path()), 0);
  EXPECT_EQ(ReadFile(dir / "x"), data);
  EXPECT_GE(MTime(dir / "x"), before);
}

TEST(Receive, DuplicatesAndRepeatedHeaderAreAckedNotWritten) {
  TempDir dir;
  auto data = Pattern(256);
  ScriptPort port;
  auto header = HeaderBlock({"d.bin", 256, false, 0});
  port.Feed(header);
  port.Feed(header);  // a sender that saw two start requests sends block 0 twice
  port.Feed(Block(1, Slice(data, 0, 128)));
  port.Feed(Block(1, Slice(data, 0, 128)));
  port.Feed(Block(2, Slice(data, 128, 128)));
  port.Feed(kEot);
  port.Feed(EndOfBatch());
  ASSERT_EQ(Receive(port, dir.path()), 0);
  // After the second C come five ACKs: the repeated header, block 1, its duplicate, block 2 and
  // EOT. The repeated header draws no C of its own, and neither duplicate lands twice in the file.
  EXPECT_EQ(Trace(port.writes), "C ACK C ACK ACK ACK ACK ACK C ACK");
  EXPECT_EQ(ReadFile(dir / "d.bin"), data);
}

TEST(Receive, FailuresEndWithCancelSequence) {
  struct Row {
    const char* name;
    TransferVariant variant;
    std::function<void(ScriptPort&)> script;
    uint16_t want;
    std::string wantTrace;
  };
  auto data = Pattern(128);
  auto header = HeaderBlock({"f", 128, false, 0});
  auto badBlock = Block(1, data);
  // Index 10 lies inside the data, which starts after the three framing bytes, so the check bytes
  // no longer match while the block number stays valid.
  badBlock[10] ^= 0xFF;
  // Each row gives the result code and the full trace, and every failing row ends with five CAN
  // and then five BS as two separate writes. The NAKed bad block is resent and completes with 0.
  // In the silent row nothing is queued, so every read times out; it expects four C, seven NAK and
  // the cancel with 0xFFFF.
  const Row rows[] = {
      {"out of sequence", TransferVariant::Ymodem,
       [&](ScriptPort& p) {
         p.Feed(header);
         p.Feed(Block(2, data));
       },
       263, "C ACK C CAN*5 BS*5"},
      {"Ymodem-G bad block", TransferVariant::YmodemG,
       [&](ScriptPort& p) {
         p.Feed(header);
         p.Feed(badBlock);
       },
       263, "G G CAN*5 BS*5"},
      {"bad block is NAKed", TransferVariant::Ymodem,
       [&](ScriptPort& p) {
         p.Feed(header);
         p.Feed(badBlock);
         p.Feed(Block(1, data));
         p.Feed(kEot);
         p.Feed(EndOfBatch());
       },
       0, "C ACK C NAK ACK ACK C ACK"},
      {"CAN then other byte does not cancel", TransferVariant::Ymodem,
       [&](ScriptPort& p) {
         // A CAN followed by any other byte, and a lone CAN just before EOT, are expected to be
         // dropped rather than cancel the transfer.
         p.Feed({kCan, 'x', kCan});
         p.Feed(header);
         p.Feed({kCan});
         p.Feed(kEot);
         p.Feed(EndOfBatch());
       },
       0, "C ACK C ACK C ACK"},
      {"two CAN cancel", TransferVariant::Ymodem,
       [&](ScriptPort& p) {
         p.Feed(header);
         p.Feed({kCan, kCan});
       },
       262, "C ACK C CAN*5 BS*5"},
      {"silent sender: three C then seven NAK", TransferVariant::Ymodem, [](ScriptPort&) {}, 0xFFFF,
       "C C C C NAK NAK NAK NAK NAK NAK NAK CAN*5 BS*5"},
      {"link closes mid-file", TransferVariant::Ymodem,
       [&](ScriptPort& p) {
         p.Feed(header);
         p.FeedClosed();
       },
       264, "C ACK C CAN*5 BS*5"},
  };
  // Each row gets a new directory and port, so no file or queued byte carries over between rows.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    ScriptPort port;
    r.script(port);
    EXPECT_EQ(Receive(port, dir.path(), XF_RENAME, r.variant), r.want);
    EXPECT_EQ(Trace(port.writes), r.wantTrace);
  }
}

TEST(Receive, SenderGoneAfterACompleteFileEndsTheBatch) {
  // A streaming sender that exits at once may lose its end-of-batch header.
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "link closes" : "silence");
    TempDir dir;
    ScriptPort port;
    port.Feed(FileBytes({"s", 5, false, 0}, Pattern(5)));
    if (closes) port.FeedClosed();
    EXPECT_EQ(Receive(port, dir.path(), 0, TransferVariant::YmodemG), 0);
    // In both cases the receiver ACKs the EOT and sends G for the next header. With a closed link
    // that is its last write; silence draws three more G before the batch is taken as ended, still
    // with result 0.
    EXPECT_EQ(Trace(port.writes), closes ? "G G ACK G" : "G G ACK G G G G");
    EXPECT_EQ(ReadFile(dir / "s"), Pattern(5));
  }
}

TEST(Receive, CarrierLossWithCarrierFlag) {
  TempDir dir;
  ScriptPort port;
  // With no carrier and XF_CARRIER set, the receive ends with 264 even though nothing is queued.
  port.carrier = false;
  EXPECT_EQ(Receive(port, dir.path(), XF_CARRIER), 264);
  ScriptPort ignoring;
  ignoring.carrier = false;
  // A zero-length file: header and EOT only, with no data block.
  ignoring.Feed(HeaderBlock({"c", 0, false, 0}));
  ignoring.Feed(kEot);
  ignoring.Feed(EndOfBatch());
  EXPECT_EQ(Receive(ignoring, dir.path(), 0), 0) << "carrier is only watched with XF_CARRIER";
}

TEST(Receive, NakFallbackBeforeFirstBlockSwitchesToChecksum) {
  TempDir dir;
  auto data = Pattern(300);
  ScriptPort port;
  // Four silent reads leave the first four start requests (C) unanswered. After them the receiver
  // is expected to fall back to NAK, the checksum start request.
  for (int i = 0; i < 4; ++i) port.FeedTimeout();
  port.Feed(FileBytes({"k", 300, false, 0}, data, false));
  port.Feed(HeaderBlock(FileHeader{}, false));
  ASSERT_EQ(Receive(port, dir.path()), 0);
  EXPECT_EQ(ReadFile(dir / "k"), data);
  // The expected trace: four C, then NAK, then the ACK of the header, then C. Then come three ACKs
  // for the 128-byte blocks of 300 bytes (the last holds 44 bytes) and one for EOT. It ends with
  // NAK and ACK for the checksum end-of-batch header.
  EXPECT_EQ(Trace(port.writes), "C C C C NAK ACK C ACK ACK ACK ACK NAK ACK");
}

TEST(Receive, CollisionRenamingAndSafeNames) {
  TempDir dir;
  // An existing file that the renaming receives below must leave untouched.
  WriteFile(dir / "REPORT.TXT", {'o', 'l', 'd'});
  auto one = [&](const std::string& name, uint16_t flags) {
    ScriptPort port;
    port.Feed(FileBytes({name, 3, false, 0}, {'n', 'e', 'w'}));
    port.Feed(EndOfBatch());
    return Receive(port, dir.path(), flags);
  };
  ASSERT_EQ(one("REPORT.TXT", XF_RENAME), 0);
  ASSERT_EQ(one("REPORT.TXT", XF_RENAME), 0);
  EXPECT_EQ(ReadFile(dir / "REPORT.TXT"), std::vector<uint8_t>({'o', 'l', 'd'}));
  // Renaming replaces the last character of the name with a counter digit, 0 first and then 1, and
  // leaves the old file as it was.
  EXPECT_EQ(ReadFile(dir / "REPORT.TX0"), std::vector<uint8_t>({'n', 'e', 'w'}));
  EXPECT_EQ(ReadFile(dir / "REPORT.TX1"), std::vector<uint8_t>({'n', 'e', 'w'}));

  EXPECT_EQ(one("REPORT.TXT", 0), 256) << "no renaming, no overwriting";
  ASSERT_EQ(one("REPORT.TXT", XF_OVERWRITE), 0);
  EXPECT_EQ(ReadFile(dir / "REPORT.TXT"), std::vector<uint8_t>({'n', 'e', 'w'}));

  // A name with directory parts lands inside the receive directory.
  TempDir outer;
  // The trailing slash makes inner + "x" name a file inside the directory, as TempDir paths do.
  const std::string inner = outer / "in/";
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  {
    ScriptPort port;
    // The directory parts are expected to be dropped: the file lands as x inside inner, and
    // nothing is written to outer.
    port.Feed(FileBytes({"../../x", 3, false, 0}, {'e', 'v', 'l'}));
    port.Feed(EndOfBatch());
    ASSERT_EQ(Receive(port, inner), 0);
  }
  EXPECT_TRUE(Exists(inner + "x"));
  EXPECT_FALSE(Exists(outer / "x"));
  {
    ScriptPort port;
    // A name of .. alone leaves nothing usable, so the file is expected under kUnnamedFile.
    port.Feed(FileBytes({"..", 1, false, 0}, {'z'}));
    port.Feed(EndOfBatch());
    ASSERT_EQ(Receive(port, inner), 0);
  }
  EXPECT_TRUE(Exists(inner + kUnnamedFile));

  // Renaming is bounded: a directory that does not exist ends with 256.
  ScriptPort port;
  port.Feed(FileBytes({"y", 1, false, 0}, {'z'}));
  EXPECT_EQ(Receive(port, dir / "missing/"), 256);
}

TEST(Receive, HeaderlessXmodemFileEndsTheTransfer) {
  TempDir dir;
  auto data = Pattern(200);
  ScriptPort port;
  // These blocks are numbered from 1 with no header block before them. The receiver is expected to
  // take them as a single Xmodem file with no size to cut to.
  port.Feed(Block(1, Slice(data, 0, 128)));
  port.Feed(Block(2, Slice(data, 128, 128)));
  port.Feed(kEot);
  ASSERT_EQ(Receive(port, dir.path()), 0);
  // One C, then ACKs for two blocks and EOT. No further start request follows, since Xmodem
  // carries one file.
  EXPECT_EQ(Trace(port.writes), "C ACK ACK ACK");
  auto got = ReadFile(dir / kUnnamedFile);
  EXPECT_EQ(got, Slice(data, 0, 256)) << "Xmodem keeps the whole last block";
}

TEST(Receive, YmodemGAnswersOnlyHeaderAndEot) {
  TempDir dir;
  auto data = Pattern(3000);
  ScriptPort port;
  // 3000 bytes make two 1024-byte blocks, then 952 bytes in eight 128-byte blocks, none of which
  // gets an answer.
  port.Feed(FileBytes({"g.bin", 3000, false, 0}, data));
  port.Feed(EndOfBatch());
  ASSERT_EQ(Receive(port, dir.path(), 0, TransferVariant::YmodemG), 0);
  // G to start, G after the header, ACK to EOT, G for the next header, and ACK for the
  // end-of-batch header.
  EXPECT_EQ(Trace(port.writes), "G G ACK G ACK");
  EXPECT_EQ(ReadFile(dir / "g.bin"), data);
}
