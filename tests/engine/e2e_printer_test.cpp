// SPDX-License-Identifier: MIT
// Printing through the real engine on a socket pair: a program in the session prints a
// 1 MB file while it also writes to the screen, and a caller that answers every packet
// (rejecting some once) gets the file byte for byte, each packet only after answering
// the one before and none cut by screen output. Mode 1 opens and sends nothing; a path
// that is not a FIFO is refused with a message; mode 3 also gives the job to the local
// print command; and the session ends cleanly while a packet waits for an answer that
// never comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/printerpacket.h"
#include "tests/fakes/run_program.h"
#include "tests/fakes/telmox_session.h"

namespace telmox {
namespace {

using testing::BuiltProgram;
using testing::LinkKind;
using testing::RemoteTerminal;
using testing::ScratchDir;
using testing::TelmoxSession;

const std::vector<std::string> kEnv = {"TELMOX_PAUSE_MS=0", "TELMOX="};
const std::string kAck(reinterpret_cast<const char*>(kPrinterAck), 2);
const std::string kNak(reinterpret_cast<const char*>(kPrinterNak), 2);

// The caller's side of printing: takes the packets out of what the engine sent, in
// order, and notes where each one starts.
struct PacketReader {
  struct Seen {
    std::string bytes;
    size_t at;  // offset in the link's stream
  };
  // The complete packets after the last one taken; screen bytes in between are skipped.
  std::vector<Seen> Take(const std::string& stream) {
    std::vector<Seen> out;
    for (;;) {
      const size_t at = stream.find("\x1b\x02", next);
      if (at == std::string::npos || stream.size() - at < kPrinterHeaderSize) return out;
      if (!IsPrinterPacketHeader(reinterpret_cast<const uint8_t*>(stream.data() + at))) {
        next = at + 1;
        continue;
      }
      if (stream.size() - at < kPrinterPacketSize) return out;
      out.push_back({stream.substr(at, kPrinterPacketSize), at});
      next = at + kPrinterPacketSize;
    }
  }
  size_t next = 0;
};

bool Intact(const std::string& p) {
  return PrinterPacketIntact(reinterpret_cast<const uint8_t*>(p.data()));
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
  return s;
}

// What the caller's screen shows of a stream once the printer packets are taken out
// (a terminal that knows nothing of them would show them as characters).
std::string ScreenWithoutPackets(std::string stream) {
  for (size_t at = 0; (at = stream.find("\x1b\x02", at)) != std::string::npos;) {
    if (stream.size() - at >= kPrinterPacketSize &&
        IsPrinterPacketHeader(reinterpret_cast<const uint8_t*>(stream.data() + at)))
      stream.erase(at, kPrinterPacketSize);
    else
      ++at;
  }
  RemoteTerminal clean;
  clean.Feed(stream);
  return clean.Text();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PrinterEndToEnd, AMegabyteJobArrivesByteExactBesideScreenOutput) {
  ScratchDir dir;
  const std::string big = Pattern(1 << 20);
  dir.Write("big", big);
  const std::string prn = dir.path() + "/prn";
  const std::string script = dir.Write(
      "print.sh",
      "printf '%s' \"$TELMOX_PRINTER\" > '" + dir.path() + "/variable'\n"
      "( i=0; while [ $i -lt 300 ]; do echo \"screen line $i\"; i=$((i+1)); done ) &\n"
      "cat '" + dir.path() + "/big' > \"$TELMOX_PRINTER\"\n"
      "wait\n");
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {"-prn", prn, "-redir", "2"}, {"/bin/sh", script}, kEnv));

  PacketReader reader;
  std::vector<std::string> packets;
  size_t answeredUpTo = 0;  // the stream's length when the last answer was sent
  std::string rejected;     // a packet answered with NAK, to come again
  int late = 0, resentWrong = 0;
  bool closed = false;
  const bool done = session.WaitFor(
      [&](const RemoteTerminal&) {
        for (const PacketReader::Seen& s : reader.Take(session.received())) {
          // Sent only after the engine had the answer to the one before.
          if (s.at < answeredUpTo) ++late;
          if (!rejected.empty() && s.bytes != rejected) ++resentWrong;
          const bool reject = rejected.empty() && packets.size() % 997 == 5;
          rejected = reject ? s.bytes : "";
          if (!reject) packets.push_back(s.bytes);
          answeredUpTo = session.received().size();
          session.Type(reject ? kNak : kAck);
          closed = closed || (!reject && s.bytes[2] == 2);
        }
        return closed;
      },
      60000);
  ASSERT_TRUE(done) << packets.size() << " packets";
  EXPECT_EQ(session.WaitExit(15000), 0) << session.output();
  EXPECT_TRUE(session.endRecordSeen());

  EXPECT_EQ(late, 0) << "packets sent before the answer to the one before";
  EXPECT_EQ(resentWrong, 0) << "a rejected packet came back changed";
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets.front()[2], 1) << "the job opens first";
  EXPECT_EQ(packets.back()[2], 2) << "and closes last";
  std::string job;
  int damaged = 0, stray = 0;
  for (size_t k = 1; k + 1 < packets.size(); ++k) {
    if (!Intact(packets[k])) ++damaged;
    if (packets[k][2] != 3) ++stray;
    job.append(packets[k], kPrinterHeaderSize, static_cast<uint8_t>(packets[k][3]));
  }
  EXPECT_EQ(damaged, 0) << "screen bytes inside a packet";
  EXPECT_EQ(stray, 0);
  EXPECT_EQ(job.size(), big.size());
  EXPECT_TRUE(job == big) << "the job's bytes differ";
  EXPECT_EQ(ReadFile(dir.path() + "/variable"), prn) << "the program finds the device in TELMOX_PRINTER";
  // The screen's output around the packets is whole too: without them it shows the end.
  const std::string screen = ScreenWithoutPackets(session.received());
  EXPECT_NE(screen.find("screen line 299"), std::string::npos) << screen;
}

TEST(PrinterEndToEnd, ModeOneOpensNothingAndARefusedPathLeavesPrintingOff) {
  struct Row {
    const char* name;
    const char* mode;
    bool makeFile;       // the path is a regular file
    const char* message;  // on the screen, or ""
  };
  const std::vector<Row> rows = {
      {"mode 1 with a device named", "1", false, ""},
      {"a regular file as the device", "2", true, "is not a FIFO: remote printing is off."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string prn = dir.path() + "/prn";
    if (row.makeFile) dir.Write("prn", "keep me");
    TelmoxSession session(BuiltProgram("telmox"));
    ASSERT_TRUE(session.Start(
        LinkKind::Socket, {"-prn", prn, "-redir", row.mode},
        {"sh", "-c", "printf 'P=[%s]\\n' \"$TELMOX_PRINTER\"; test -p " + prn + " && echo FIFO-MADE; echo END"},
        kEnv));
    ASSERT_TRUE(session.WaitForText("END", 15000)) << session.remote().Text();
    EXPECT_EQ(session.WaitExit(15000), 0);
    EXPECT_TRUE(session.remote().Shows("P=[]")) << session.remote().Text();
    EXPECT_FALSE(session.remote().Shows("FIFO-MADE"));
    if (*row.message) {
      EXPECT_TRUE(session.remote().Shows(row.message)) << session.remote().Text();
    }
    EXPECT_EQ(session.received().find("\x1b\x02"), std::string::npos) << "a printer packet was sent";
    struct stat st;
    if (row.makeFile) {
      EXPECT_EQ(ReadFile(prn), "keep me");
    } else {
      EXPECT_NE(stat(prn.c_str(), &st), 0) << "mode 1 made the device";
    }
  }
}

TEST(PrinterEndToEnd, ModeThreeAlsoPrintsLocally) {
  ScratchDir dir;
  const std::string prn = dir.path() + "/prn";
  const std::string local = dir.path() + "/local.out";
  const std::string text = std::string("both printers\r\n\0\xFF\x1b[4i", 20);
  dir.Write("text", text);
  TelmoxSession session(BuiltProgram("telmox"));
  std::vector<std::string> env = kEnv;
  env.push_back("TELMOX_PRINT_COMMAND=cat > '" + local + "'");
  ASSERT_TRUE(session.Start(LinkKind::Socket, {"-prn", prn, "-redir", "3"},
                            {"sh", "-c", "cat '" + dir.path() + "/text' > \"$TELMOX_PRINTER\"; sleep 60"},
                            env));
  PacketReader reader;
  std::string job;
  bool closed = false;
  ASSERT_TRUE(session.WaitFor(
      [&](const RemoteTerminal&) {
        for (const PacketReader::Seen& s : reader.Take(session.received())) {
          if (s.bytes[2] == 3) job.append(s.bytes, kPrinterHeaderSize, static_cast<uint8_t>(s.bytes[3]));
          closed = closed || s.bytes[2] == 2;
          session.Type(kAck);
        }
        return closed;
      },
      15000));
  EXPECT_TRUE(job == text) << "remote copy";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFile(local) != text && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ReadFile(local) == text) << "local copy";
}

TEST(PrinterEndToEnd, AnswersWhileTheStatusScreenIsUpAreNotKeys) {
  ScratchDir dir;
  const std::string go = dir.path() + "/go";
  const std::string script = dir.Write(
      "status.sh",
      "stty raw -echo\n"
      "while [ ! -e '" + go + "' ]; do sleep 0.02; done\n"
      "printf 'while the status screen is up' > \"$TELMOX_PRINTER\"\n"
      "dd bs=1 count=1 2>/dev/null | od -An -tx1 > '" + dir.path() + "/key'\n"
      "stty sane\n");
  TelmoxSession session(BuiltProgram("telmox"));
  ASSERT_TRUE(session.Start(LinkKind::Socket, {"-prn", dir.path() + "/prn", "-redir", "2"},
                            {"/bin/sh", script}, kEnv));
  session.Type("\x1b?");
  ASSERT_TRUE(session.WaitForText("Device type:", 15000)) << session.remote().Text();
  dir.Write("go", "");
  PacketReader reader;
  int answered = 0;
  bool closed = false;
  ASSERT_TRUE(session.WaitFor(
      [&](const RemoteTerminal&) {
        for (const PacketReader::Seen& s : reader.Take(session.received())) {
          closed = closed || s.bytes[2] == 2;
          session.Type(kAck);
          ++answered;
        }
        return closed;
      },
      15000));
  EXPECT_EQ(answered, 3) << "opened, data, closed";
  // The status screen is still up: the answers did not close it. The next key does,
  // and the one after it reaches the program as the first key it reads.
  EXPECT_NE(ScreenWithoutPackets(session.received()).find("Device type:"), std::string::npos);
  session.Type("z");
  ASSERT_TRUE(session.WaitFor(
      [&](const RemoteTerminal&) {
        return ScreenWithoutPackets(session.received()).rfind("Device type:") == std::string::npos;
      },
      15000))
      << "the status screen stays up";
  session.Type("q");
  EXPECT_EQ(session.WaitExit(15000), 0);
  EXPECT_EQ(ReadFile(dir.path() + "/key"), " 71\n") << "a key other than q reached the program";
}

TEST(PrinterEndToEnd, TheSessionEndsWhileAPacketWaitsForAnAnswerThatNeverComes) {
  struct Row {
    const char* name;
    const char* print;  // shell command run in the session
    bool endFromOutside;
  };
  const std::vector<Row> rows = {
      {"the program printed a little and ended", "printf abc > \"$TELMOX_PRINTER\"; echo PRINTED", false},
      {"the program is stuck printing and the session is ended",
       "echo PRINTING; head -c 400000 /dev/zero > \"$TELMOX_PRINTER\"; echo NEVER", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    TelmoxSession session(BuiltProgram("telmox"));
    std::vector<std::string> env = kEnv;
    env.push_back("TELMOX_PRINT_DRAIN_MS=100");
    ASSERT_TRUE(session.Start(LinkKind::Socket, {"-prn", dir.path() + "/prn", "-redir", "2"},
                              {"sh", "-c", row.print}, env));
    PacketReader reader;
    size_t packets = 0;
    ASSERT_TRUE(session.WaitFor(
        [&](const RemoteTerminal&) {
          packets += reader.Take(session.received()).size();
          return packets > 0;
        },
        15000));
    if (row.endFromOutside) {
      ASSERT_TRUE(session.WaitFor(
          [&](const RemoteTerminal&) {
            return ScreenWithoutPackets(session.received()).find("PRINTING") != std::string::npos;
          },
          15000));
      kill(session.pid(), SIGTERM);
    }
    EXPECT_EQ(session.WaitExit(15000), 0) << session.output();
    EXPECT_TRUE(session.endRecordSeen());
    packets += reader.Take(session.received()).size();
    EXPECT_EQ(packets, 1u) << "only the job's first packet, never answered";
    EXPECT_EQ(ScreenWithoutPackets(session.received()).find("NEVER"), std::string::npos);
  }
}

}  // namespace
}  // namespace telmox
