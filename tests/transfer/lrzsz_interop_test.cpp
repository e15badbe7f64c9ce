// SPDX-License-Identifier: MIT
// End to end with lrzsz (sb, rb, sx, rx) over socket pairs and pty pairs, our side
// driven through TransferSend / TransferReceive as the service menu calls them.
#include <gtest/gtest.h>
#include <utime.h>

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
  o.timeouts.endOfBatchAckMs = 2000;  // above the receivers' one second before an EOT answer
  o.timeouts.finishRetries = 0;
  return o;
}

struct TestFile {
  std::string name;
  std::vector<uint8_t> data;
  time_t mtime;
};

// The sizes around the block boundaries, a large file, a name with blanks and a file
// ending in fill bytes; sent as one batch.
std::vector<TestFile> MakeSet(const std::string& dir) {
  std::vector<TestFile> set;
  const size_t sizes[] = {0, 1, 127, 128, 129, 1000, 1024, 1025, 300000};
  time_t t = 1600000000;
  uint32_t seed = 7;
  for (size_t s : sizes) set.push_back({"f" + std::to_string(s) + ".bin", Pattern(s, seed++), t += 3601});
  set.push_back({"name with blanks.txt", Pattern(500, seed++), t += 3601});
  auto tail = Pattern(300, seed++);
  for (size_t i = 295; i < 300; ++i) tail[i] = 0x1A;
  set.push_back({"ends1a.bin", tail, t += 3601});
  for (const auto& f : set) {
    WriteFile(dir + f.name, f.data);
    utimbuf u{f.mtime, f.mtime};
    ::utime((dir + f.name).c_str(), &u);
  }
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

class Lrzsz : public ::testing::TestWithParam<LinkKind> {};

}  // namespace

TEST_P(Lrzsz, OurSenderToRb) {
  TempDir src, dst;
  auto set = MakeSet(src.path());
  PeerLink link(GetParam());
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(link.Start({"rb", "-q", "-u", "-t", "10"}, dst.path()));
  std::string spec = src / "*";
  uint16_t r = TransferSend(link.ours(), spec, kMenuFlags, "", 0, QuickOptions());
  EXPECT_EQ(r, 0) << TransferResultName(r);
  EXPECT_EQ(link.Finish(10), 0);
  ExpectArrived(set, dst.path());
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

TEST_P(Lrzsz, OurXmodemSenderToRx) {
  for (auto v : {TransferVariant::XmodemCrc, TransferVariant::Xmodem1k}) {
    SCOPED_TRACE(static_cast<int>(v));
    TempDir src, dst;
    auto data = Pattern(3000, 11);
    WriteFile(src / "x.bin", data);
    PeerLink link(GetParam());
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(link.Start({"rx", "-q", "-c", "-t", "10", "out.bin"}, dst.path()));
    std::string spec = src / "x.bin";
    uint16_t r = TransferSend(link.ours(), spec, kMenuFlags, "", 0, QuickOptions(v));
    EXPECT_EQ(r, 0) << TransferResultName(r);
    EXPECT_EQ(link.Finish(10), 0);
    ExpectPadded(ReadFile(dst / "out.bin"), data);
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
                         [](const auto& info) { return std::string(LinkKindName(info.param)); });
