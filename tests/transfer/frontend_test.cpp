// SPDX-License-Identifier: MIT
// The entry points over real handles: link settings saved and restored, a link that
// drops mid-transfer, our sender against our receiver (Ymodem and Ymodem-G), and the
// status channel with the viewer.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../fakes/fake_serial.h"
#include "peer_link.h"
#include "script_port.h"
#include "test_files.h"
#include "transfer/sender.h"
#include "transfer/status_channel.h"
#include "transfer/transfer.h"
#include "transfer/xferview.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

// Receive reads of 20 ms make a receiver with no sender give up quickly, and no finish retries
// keep the closing phase short.
TransferOptions Quick(TransferVariant v = TransferVariant::Ymodem) {
  TransferOptions o;
  o.variant = v;
  o.timeouts.sendReadMs = 2000;
  o.timeouts.receiveReadMs = 20;
  o.timeouts.endOfBatchAckMs = 200;
  o.timeouts.finishRetries = 0;
  return o;
}

// The count includes "." and "..", plus the descriptor opendir itself holds while reading, so only
// the difference between two calls means anything.
int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A pty pair whose master carries a fake serial device (scripted carrier, recorded
// settings); the test plays the remote on the slave.
struct SerialLink {
  // The remote settings differ from what a transfer applies (60 s write, 10 s read, WaitAll, no
  // infinite write). This lets a restore be told apart from a leftover; original keeps the copy
  // the tests compare against.
  SerialLink() : link(LinkKind::Pty), fake(std::make_shared<FakeSerial>()) {
    SerialSettings d;
    d.writeTimeout = std::chrono::milliseconds(12340);
    d.readTimeout = std::chrono::milliseconds(5670);
    d.readMode = ReadMode::WaitSomething;
    d.infiniteWrite = true;
    d.rtsCts = true;
    fake->SetSettingsDirect(d);
    original = d;
  }
  // Quick options with the fake as the link's serial device.
  TransferOptions Options() const {
    TransferOptions o = Quick();
    // Only the raw pointer goes into the options, so this SerialLink must outlive every transfer
    // that uses them.
    o.serial = fake.get();
    return o;
  }
  PeerLink link;
  std::shared_ptr<FakeSerial> fake;
  SerialSettings original;
};

}  // namespace

TEST(FrontEnd, SerialSettingsDuringAndAfterTransfer) {
  SerialLink s;
  TempDir dir;
  // Nobody sends: the receiver gives up after its ten time-outs.
  EXPECT_EQ(TransferReceive(s.link.ours(), dir.path(), XF_RENAME, "", 0, s.Options()), 0xFFFF);
  // The first recorded write is the transfer's own settings and the last is the restore, so at
  // least two are needed.
  ASSERT_GE(s.fake->settingsWrites.size(), 2u);
  const SerialSettings& during = s.fake->settingsWrites.front();
  EXPECT_EQ(during.writeTimeout, std::chrono::seconds(60));
  EXPECT_EQ(during.readTimeout, std::chrono::seconds(10));
  EXPECT_EQ(during.readMode, ReadMode::WaitAll);
  EXPECT_FALSE(during.infiniteWrite);
  EXPECT_TRUE(during.rtsCts) << "flow control stays";
  // Both the last write and the device's current state must match, so a later stray write would
  // also fail.
  EXPECT_EQ(s.fake->settingsWrites.back(), s.original);
  EXPECT_EQ(s.fake->Settings(), s.original);
}

TEST(FrontEnd, SerialCarrierLossWithCarrierFlag) {
  SerialLink s;
  // With no modem inputs, DCD reads as absent and XF_CARRIER ends both the receive and the send.
  s.fake->SetInputs(0);  // no DCD
  TempDir dir;
  EXPECT_EQ(TransferReceive(s.link.ours(), dir.path(), XF_CARRIER, "", 0, s.Options()), 264);
  std::string spec = dir / "*";
  WriteFile(dir / "a", {1});
  EXPECT_EQ(TransferSend(s.link.ours(), spec, XF_CARRIER, "", 0, s.Options()), 257)
      << "no start request can come without a carrier";
  EXPECT_EQ(s.fake->Settings(), s.original);
  // The caller's carrier test replaces the modem signals.
  s.fake->SetInputs(kSignalDcd);
  TransferOptions o = s.Options();
  // When a carrier callback is set, it decides instead of DCD: DCD is now present, yet a false
  // callback still gives the no-carrier result.
  o.carrier = [] { return false; };
  EXPECT_EQ(TransferReceive(s.link.ours(), dir.path(), XF_CARRIER, "", 0, o), 264);
}

TEST(FrontEnd, TtyWithoutADeviceIsRawDuringTheTransferAndPutBackAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh pty is cooked
  std::vector<tcflag_t> seen;
  TransferOptions o = Quick();
  // The carrier callback serves as a probe because it runs during the transfer; it returns true so
  // the receive ends by time-out, not by carrier loss.
  o.carrier = [&] {  // called during the transfer: records the tty's local modes
    termios t{};
    if (tcgetattr(slave, &t) == 0) seen.push_back(t.c_lflag);
    return true;
  };
  TempDir dir;
  // The slave is passed with no serial device in the options, so only termios state is available
  // to change and restore.
  EXPECT_EQ(TransferReceive(slave, dir.path(), XF_CARRIER, "", 0, o), 0xFFFF);
  ASSERT_FALSE(seen.empty());
  for (tcflag_t l : seen) EXPECT_FALSE(l & (ICANON | ECHO)) << "raw during the transfer";
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(slave);
  ::close(master);
}

TEST(FrontEnd, PipeStateDuringAndAfterTransfer) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // The socket starts non-blocking so the test can see it made blocking for the transfer and
  // switched back afterwards.
  ASSERT_FALSE(Failed(SetNonBlocking(sv[0], true)));
  std::vector<bool> seen;
  TransferOptions o = Quick();
  o.carrier = [&] {  // called during the transfer: records the handle state
    bool nb = true;
    (void)IsNonBlocking(sv[0], &nb);
    seen.push_back(nb);
    return true;
  };
  TempDir dir;
  EXPECT_EQ(TransferReceive(sv[0], dir.path(), XF_CARRIER, "", 0, o), 0xFFFF);
  ASSERT_FALSE(seen.empty());
  for (bool nb : seen) EXPECT_FALSE(nb) << "blocking during the transfer";
  bool nb = false;
  ASSERT_FALSE(Failed(IsNonBlocking(sv[0], &nb)));
  EXPECT_TRUE(nb) << "non-blocking again afterwards";
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(FrontEnd, LinkDroppingMidTransferEndsEitherSide) {
  TempDir src, dst;
  WriteFile(src / "big.bin", Pattern(200000));
  struct Row {
    const char* name;
    bool weSend;
  };
  // Each row gets a fresh SerialLink, and fdsBefore is taken after it exists, so closing the
  // remote end makes the count drop by exactly one.
  for (const Row r : {Row{"receiver", false}, Row{"sender", true}}) {
    SCOPED_TRACE(r.name);
    SerialLink s;
    int fdsBefore = OpenFds();
    // The remote on the slave: start, take a few blocks, then hang up.
    std::thread remote([&, peer = s.link.theirs()] {
      if (r.weSend) {
        uint8_t c = 'C';
        (void)!::write(peer, &c, 1);
        uint8_t buf[4096];
        size_t total = 0;
        // The remote takes about 5000 bytes, then hangs up. Replies while under 200 bytes are ACK
        // followed by 'C' (header accepted, data requested); after that each reply is a single
        // ACK.
        while (total < 5000) {
          ssize_t n = ::read(peer, buf, sizeof buf);
          if (n <= 0) break;
          total += static_cast<size_t>(n);
          uint8_t ack[2] = {kAck, 'C'};
          (void)!::write(peer, ack, total < 200 ? 2 : 1);
        }
      } else {
        // The remote reads our one start request, announces part.bin as 100000 bytes, sends one
        // 1024-byte block and hangs up, so the receiver gets far fewer bytes than announced.
        uint8_t c;
        (void)!::read(peer, &c, 1);
        auto h = HeaderBlock({"part.bin", 100000, false, 0});
        (void)!::write(peer, h.data(), h.size());
        auto b = Block(1, Pattern(1024));
        (void)!::write(peer, b.data(), b.size());
      }
      s.link.CloseTheirs();
    });
    std::string spec = src / "big.bin";
    // The file the link dropped on is reported with the failure and what got through.
    std::vector<FileOutcome> files;
    TransferOptions o = s.Options();
    o.onFile = [&](const FileOutcome& f) { files.push_back(f); };
    // The flags are 0, without XF_CARRIER, so the drop must be noticed from the link itself
    // reading as ended.
    uint16_t result = r.weSend ? TransferSend(s.link.ours(), spec, 0, "", 0, o)
                               : TransferReceive(s.link.ours(), dst.path(), 0, "", 0, o);
    remote.join();
    EXPECT_EQ(result, 264) << TransferResultName(result);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, r.weSend ? src / "big.bin" : dst / "part.bin");
    EXPECT_EQ(files[0].result, 264);
    EXPECT_GT(files[0].bytes, 0u);
    EXPECT_LT(files[0].bytes, 200000u);
    // If the transferred file were still open, the count would equal fdsBefore instead of being
    // one lower.
    EXPECT_EQ(OpenFds(), fdsBefore - 1) << "only the hung-up end is gone: the file is closed";
    EXPECT_EQ(s.fake->Settings(), s.original);
  }
}

TEST(FrontEnd, OurSenderToOurReceiver) {
  for (auto v : {TransferVariant::Ymodem, TransferVariant::YmodemG}) {
    SCOPED_TRACE(static_cast<int>(v));
    TempDir src, dst;
    // The sizes sit on and around the 128 and 1024 block boundaries, plus an empty file and a
    // multi-block one. Each Pattern is seeded with its size so that no two files share content.
    const size_t sizes[] = {0, 1, 128, 1000, 1025, 70000};
    for (size_t sz : sizes) WriteFile(src / ("f" + std::to_string(sz)), Pattern(sz, static_cast<uint32_t>(sz)));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The value is preset nonzero so that a receive thread that never assigned it fails the check.
    uint16_t received = 1;
    // Each side reports every file once, with the file's own bytes (no block fill).
    std::vector<FileOutcome> sentFiles, receivedFiles;
    TransferOptions ro = Quick(v);
    ro.onFile = [&](const FileOutcome& f) { receivedFiles.push_back(f); };
    std::thread rx([&] { received = TransferReceive(sv[1], dst.path(), XF_RENAME, "", 0, ro); });
    std::string spec = src / "f*";
    TransferOptions o = Quick();
    o.timeouts.receiveReadMs = 2000;
    o.onFile = [&](const FileOutcome& f) { sentFiles.push_back(f); };
    EXPECT_EQ(TransferSend(sv[0], spec, XF_RENAME | XF_AUTOSTART, "", 0, o), 0);
    rx.join();
    EXPECT_EQ(received, 0);
    std::vector<std::string> names;
    for (size_t sz : sizes) names.push_back("f" + std::to_string(sz));
    // Files are expected in sorted name order: f0, f1, f1000, f1025, f128, f70000, so index i
    // lines up with both report lists.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(sentFiles.size(), names.size());
    ASSERT_EQ(receivedFiles.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const uint64_t size = std::stoull(names[i].substr(1));
      EXPECT_EQ(sentFiles[i].path, src / names[i]);
      EXPECT_EQ(receivedFiles[i].path, dst / names[i]);
      for (const FileOutcome* f : {&sentFiles[i], &receivedFiles[i]}) {
        EXPECT_EQ(f->bytes, size) << f->path;
        EXPECT_EQ(f->result, kXferOk) << f->path;
      }
    }
    for (size_t sz : sizes) {
      const std::string name = "f" + std::to_string(sz);
      EXPECT_EQ(ReadFile(dst / name), Pattern(sz, static_cast<uint32_t>(sz))) << name;
      // The modification time must be carried across, not just the contents.
      EXPECT_EQ(MTime(dst / name), MTime(src / name)) << name;
    }
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

TEST(FrontEnd, WildcardsLeaveHiddenFilesAloneUnlessAskedFor) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.bin", ".netrc", ".profile"}) WriteFile(dir / name, Pattern(3));
  ::mkdir((dir / "sub").c_str(), 0700);
  struct Row {
    const char* spec;
    std::vector<std::string> names;
  };
  // Leading-dot names are expected only for patterns that start with a dot; "?" does not match
  // that dot. "A.TXT" is expected to find a.txt, and the directory "sub" and a pattern matching
  // nothing both give an empty list.
  for (const Row& r : std::vector<Row>{{"*", {"a.txt", "b.bin"}},
                                       {"*.*", {"a.txt", "b.bin"}},
                                       {"?netrc", {}},
                                       {".*", {".netrc", ".profile"}},
                                       {".netrc", {".netrc"}},
                                       {"A.TXT", {"a.txt"}},
                                       {"sub", {}},
                                       {"none*", {}}}) {
    SCOPED_TRACE(r.spec);
    std::vector<std::string> want;
    for (const std::string& n : r.names) want.push_back(dir / n);
    EXPECT_EQ(MatchingFiles(dir / r.spec), want);
  }
}

TEST(StatusChannel, RecordsAndFinishHandshake) {
  // Handle 0 counts as no channel, so the send reports failure.
  EXPECT_FALSE(SendStatus(0, kStatusAction, "x", 1)) << "no channel";
  // Byte 0 holds the kind and the text follows. A 50-character name is cut so 'n' still fills byte
  // 39 while byte 40 stays zero.
  StatusMessage m = MakeStatusMessage(kStatusFileName, std::string(50, 'n').c_str(), 50);
  EXPECT_EQ(m[0], kStatusFileName);
  EXPECT_EQ(m[39], 'n');
  EXPECT_EQ(m[40], 0) << "byte 40 is always zero";

  // A viewer that ends after "Finished": the repeat loop stops at the first failed write.
  Handle r, w;
  ASSERT_FALSE(Failed(MakePipePair(&r, &w, false)));
  std::atomic<int> finishedSeen{0};
  std::thread viewer([&] {
    StatusMessage in;
    size_t got;
    // Only whole messages count. The viewer stops at the first Finished or at a failed or short
    // read, then closes r, so the next repeat write fails.
    while (!Failed(Read(r, in.data(), in.size(), &got)) && got == in.size())
      if (in[0] == kStatusFinished && ++finishedSeen == 1) break;
    (void)Close(r);
  });
  StatusChannel ch;
  ch.write = w;
  EXPECT_TRUE(ch.Text(kStatusAction, "Waiting on receiver"));
  ScriptPort port;
  Handle file = kNoHandle;
  TransferTimeouts t;  // the real 100 x 100 ms bound
  // A 10 ms retry interval keeps the test short if the viewer never closed.
  t.finishRetryMs = 10;
  FinishTransfer(port, &file, &ch, false, t);
  viewer.join();
  EXPECT_EQ(finishedSeen.load(), 1);
  // The channel's write handle is reset to 0 once a write fails.
  EXPECT_EQ(ch.write, 0);
  EXPECT_TRUE(port.writes.empty()) << "no cancel sequence without cancel";
}

TEST(StatusChannel, ViewerProgramRunsAndEnds) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  StatusChannel ch = StartStatusViewer(sv[0]);
  // A positive handle is returned only when the viewer program could be started.
  ASSERT_GT(ch.write, 0) << "xferview is built beside the tests";
  ch.Text(kStatusProtocol, "Ymodem Send");
  ch.Text(kStatusFileName, "REPORT.TXT");
  ch.Value(kStatusFileSize, 1234);
  ch.Value(kStatusBytesDone, 617);
  ScriptPort port;
  Handle file = kNoHandle;
  TransferTimeouts t;
  auto start = std::chrono::steady_clock::now();
  FinishTransfer(port, &file, &ch, true, t);
  // The repeat loop is bounded at 100 × 100 ms = 10 s, so finishing under 9 s means the viewer's
  // closed end stopped it early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9))
      << "the viewer closed its end after Finished";
  // With cancel set, the port gets five CAN bytes followed by five BS.
  EXPECT_EQ(Trace(port.writes), "CAN*5 BS*5");
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(XferView, ControlBytesInTextsAreNotSentToTheTerminal) {
  XferViewState s;
  // The length includes the terminating NUL.
  auto text = [](uint8_t kind, const char* t) { return MakeStatusMessage(kind, t, std::strlen(t) + 1); };
  ApplyStatus(s, text(kStatusFileName, "a\x1b]0;owned\a\r.txt"), 0);
  ApplyStatus(s, text(kStatusAction, "x\x1b[2Jy"), 0);
  const auto lines = RenderStatus(s, 0, 40);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "File:     a?]0;owned??.txt");
  EXPECT_EQ(lines.back(), "x?[2Jy");
}

TEST(XferView, ShowsProgressRateAndAction) {
  XferViewState s;
  auto text = [](uint8_t kind, const char* t) { return MakeStatusMessage(kind, t, std::strlen(t) + 1); };
  auto value = [](uint8_t kind, uint32_t v) {
    // The value is packed least significant byte first into the four payload bytes.
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return MakeStatusMessage(kind, b, 4);
  };
  ApplyStatus(s, text(kStatusProtocol, "Ymodem Send"), 0);
  ApplyStatus(s, text(kStatusFileName, "REPORT.TXT"), 1000);
  ApplyStatus(s, value(kStatusFileSize, 20480), 1000);
  ApplyStatus(s, value(kStatusBytesDone, 10240), 2000);
  ApplyStatus(s, text(kStatusAction, "Sending data block"), 2000);
  auto lines = RenderStatus(s, 2000, 40);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Protocol: Ymodem Send");
  EXPECT_EQ(lines[1], "File:     REPORT.TXT");
  // At width 40 the bar has 30 cells: 10240 of 20480 is 50 %, which fills 15 cells. 10240 bytes in
  // the 1000 ms since the file name arrived gives 10240 / 1024 = 10.0 KB/s.
  EXPECT_EQ(lines[2], "[" + std::string(15, '#') + std::string(15, '.') + "]  50%");
  EXPECT_EQ(lines[3], "10240 of 20480 bytes, 10.0 KB/s");
  EXPECT_EQ(lines[4], "Sending data block");
  // This reports 128 bytes beyond the file size, yet the bar is expected capped at 30 cells and
  // 100 %.
  ApplyStatus(s, value(kStatusBytesDone, 20608), 3000);  // the fill of the last block
  ApplyStatus(s, text(kStatusFinished, "Finished"), 3000);
  lines = RenderStatus(s, 3000, 40);
  EXPECT_EQ(lines[2], "[" + std::string(30, '#') + "] 100%");
  EXPECT_EQ(lines[4], "Finished");
}
