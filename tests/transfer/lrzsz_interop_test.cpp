// SPDX-License-Identifier: MIT
// End to end with lrzsz (sb, rb, sx, rx) over socket pairs and pty pairs, our side
// driven through TransferSend / TransferReceive as the service menu calls them.
#include <gtest/gtest.h>
#include <utime.h>

#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "peer_link.h"
#include "test_files.h"
#include "transfer/transfer.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

constexpr uint16_t kMenuFlags = XF_RENAME | XF_AUTOSTART;

TransferOptions QuickOptions(TransferVariant v = TransferVariant::Ymodem) {
  TransferOptions o;
  o.variant = v;
  o.timeouts.sendReadMs = 15000;
  o.timeouts.receiveReadMs = 3000;
  o.timeouts.endOfBatchAckMs = 1500;  // above the receivers' one second before an EOT answer
  o.timeouts.finishRetries = 0;
  return o;
}

struct TestFile {
  std::string name;
  std::vector<uint8_t> data;
  time_t mtime;
};

// The sizes around the block boundaries, a large file, a name with blanks and a file
// ending in fill bytes.
std::vector<TestFile> TheSet() {
  std::vector<TestFile> set;
  const size_t sizes[] = {0, 1, 127, 128, 129, 1000, 1024, 1025, 300000};
  time_t t = 1600000000;
  uint32_t seed = 7;
  for (size_t s : sizes) set.push_back({"f" + std::to_string(s) + ".bin", Pattern(s, seed++), t += 3601});
  set.push_back({"name with blanks.txt", Pattern(500, seed++), t += 3601});
  auto tail = Pattern(300, seed++);
  for (size_t i = 295; i < 300; ++i) tail[i] = 0x1A;
  set.push_back({"ends1a.bin", tail, t += 3601});
  return set;
}

void Put(const TestFile& f, const std::string& dir) {
  WriteFile(dir + f.name, f.data);
  utimbuf u{f.mtime, f.mtime};
  ::utime((dir + f.name).c_str(), &u);
}

// The whole set in dir, to be sent as one batch.
std::vector<TestFile> MakeSet(const std::string& dir) {
  auto set = TheSet();
  for (const auto& f : set) Put(f, dir);
  return set;
}

void ExpectArrived(const std::vector<TestFile>& set, const std::string& dir) {
  for (const auto& f : set) {
    SCOPED_TRACE(f.name);
    auto got = ReadFile(dir + f.name);
    EXPECT_TRUE(got == f.data) << "got " << got.size() << " bytes of " << f.data.size();
    EXPECT_EQ(MTime(dir + f.name), f.mtime);
  }
}

// content, then only fill bytes up to the next block boundary
void ExpectPadded(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  ASSERT_GE(got.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  EXPECT_LT(got.size() - want.size(), 1024u);
  for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x1A) << i;
}

// One of several transfers run at once, each to a peer of its own.
struct PeerRun {
  TempDir src, dst;
  std::unique_ptr<PeerLink> link;
  uint16_t result = 1;
};

// Runs send(i) for every run i, each in a thread of its own, and waits for all. The
// peers are started before, so no fork happens beside a running transfer.
void SendAtOnce(std::vector<PeerRun>& runs, const std::function<uint16_t(size_t)>& send) {
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&runs, &send, i] { runs[i].result = send(i); });
  for (auto& t : threads) t.join();
}

class Lrzsz : public ::testing::TestWithParam<LinkKind> {};

}  // namespace

// rb spends about two seconds on every file whatever the sender does: it takes an EOT
// only after a second of silence and waits for another before it asks for the next
// file. So the set goes out as batches at once, each to an rb of its own: one batch of
// two files (a file that follows another), every other file alone.
TEST_P(Lrzsz, OurSenderToRb) {
  const auto set = TheSet();
  std::vector<std::vector<TestFile>> batches = {{set[0], set[1]}};
  for (size_t i = 2; i < set.size(); ++i) batches.push_back({set[i]});
  std::vector<PeerRun> runs(batches.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    for (const auto& f : batches[i]) Put(f, runs[i].src.path());
    runs[i].link = std::make_unique<PeerLink>(GetParam());
    ASSERT_TRUE(runs[i].link->ok());
    ASSERT_TRUE(runs[i].link->Start({"rb", "-q", "-u", "-t", "10"}, runs[i].dst.path()));
  }
  SendAtOnce(runs, [&](size_t i) {
    std::string spec = runs[i].src / "*";
    return TransferSend(runs[i].link->ours(), spec, kMenuFlags, "", 0, QuickOptions());
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(batches[i].front().name);
    EXPECT_EQ(runs[i].result, 0) << TransferResultName(runs[i].result);
    EXPECT_EQ(runs[i].link->Finish(10), 0);
    ExpectArrived(batches[i], runs[i].dst.path());
  }
}

TEST_P(Lrzsz, SbToOurReceiver) {
  for (bool oneK : {false, true}) {
    SCOPED_TRACE(oneK ? "sb -k" : "sb");
    TempDir src, dst;
    auto set = MakeSet(src.path());
    PeerLink link(GetParam());
    ASSERT_TRUE(link.ok());
    std::vector<std::string> argv = {"sb", "-q"};
    if (oneK) argv.push_back("-k");
    for (const auto& f : set) argv.push_back(f.name);
    ASSERT_TRUE(link.Start(argv, src.path()));
    uint16_t r = TransferReceive(link.ours(), dst.path(), kMenuFlags, "", 0, QuickOptions());
    EXPECT_EQ(r, 0) << TransferResultName(r);
    EXPECT_EQ(link.Finish(10), 0);
    ExpectArrived(set, dst.path());
  }
}

TEST_P(Lrzsz, SbStreamsToOurYmodemGReceiver) {
  TempDir src, dst;
  auto set = MakeSet(src.path());
  PeerLink link(GetParam());
  ASSERT_TRUE(link.ok());
  std::vector<std::string> argv = {"sb", "-q", "-k"};
  for (const auto& f : set) argv.push_back(f.name);
  ASSERT_TRUE(link.Start(argv, src.path()));
  uint16_t r = TransferReceive(link.ours(), dst.path(), 0, "", 0, QuickOptions(TransferVariant::YmodemG));
  EXPECT_EQ(r, 0) << TransferResultName(r);
  EXPECT_EQ(link.Finish(10), 0);
  ExpectArrived(set, dst.path());
}

// rx, too, takes an EOT only after a second of silence: both variants run at once.
TEST_P(Lrzsz, OurXmodemSenderToRx) {
  const TransferVariant variants[] = {TransferVariant::XmodemCrc, TransferVariant::Xmodem1k};
  const auto data = Pattern(3000, 11);
  std::vector<PeerRun> runs(std::size(variants));
  for (auto& run : runs) {
    WriteFile(run.src / "x.bin", data);
    run.link = std::make_unique<PeerLink>(GetParam());
    ASSERT_TRUE(run.link->ok());
    ASSERT_TRUE(run.link->Start({"rx", "-q", "-c", "-t", "10", "out.bin"}, run.dst.path()));
  }
  SendAtOnce(runs, [&](size_t i) {
    std::string spec = runs[i].src / "x.bin";
    return TransferSend(runs[i].link->ours(), spec, kMenuFlags, "", 0, QuickOptions(variants[i]));
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(variants[i]));
    EXPECT_EQ(runs[i].result, 0) << TransferResultName(runs[i].result);
    EXPECT_EQ(runs[i].link->Finish(10), 0);
    ExpectPadded(ReadFile(runs[i].dst / "out.bin"), data);
  }
}

TEST_P(Lrzsz, SxToOurReceiver) {
  TempDir src, dst;
  auto data = Pattern(3000, 12);
  WriteFile(src / "x.bin", data);
  PeerLink link(GetParam());
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(link.Start({"sx", "-q", "-k", "x.bin"}, src.path()));
  uint16_t r = TransferReceive(link.ours(), dst.path(), kMenuFlags, "", 0, QuickOptions());
  EXPECT_EQ(r, 0) << TransferResultName(r);
  EXPECT_EQ(link.Finish(10), 0);
  ExpectPadded(ReadFile(dst / "received.dat"), data);
}

INSTANTIATE_TEST_SUITE_P(Links, Lrzsz, ::testing::Values(LinkKind::Socket, LinkKind::Pty),
                         [](const auto& p) { return std::string(LinkKindName(p.param)); });
