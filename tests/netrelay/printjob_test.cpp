// SPDX-License-Identifier: MIT
// Printing on the user's side: printer packets found in the engine's stream wherever
// read boundaries cut them (and screen output that only looks like their start left
// alone), the answer each packet gets, jobs through the terminal and into a folder, the
// gate that keeps answers out of the middle of an escape command, and the options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes_printer.h"
#include "common/printerpacket.h"
#include "common/screenpacket.h"
#include "netrelay/answergate.h"
#include "netrelay/options.h"
#include "netrelay/printjob.h"
#include "netrelay/printpackets.h"
#include "netrelay/screenfilter.h"

namespace telmox {
namespace {

using testing::ShowBytes;

// Builds a complete printer packet of the given type with MakePrinterPacket and returns its bytes
// as a string, so tests can splice packets into screen output and cut them anywhere; the bytes are
// exactly one PrinterPacket long, which the copy in the PrintJobs test relies on.
std::string Packet(PrinterPacketType type, const std::string& data = "") {
  const PrinterPacket p =
      MakePrinterPacket(type, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return std::string(p.begin(), p.end());
}
std::string DataPacket(const std::string& data) { return Packet(PrinterPacketType::Data, data); }
// Flips bit 0x20 of the byte at offset at, e.g. 'a' (0x61) becomes 'A' (0x41), so the packet
// differs from an intact one in a single bit and must fail its check.
std::string Damaged(std::string packet, size_t at) {
  packet[at] = static_cast<char>(packet[at] ^ 0x20);
  return packet;
}
const std::string kEnd(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);

// What the recogniser made of a stream, as one readable line: screen bytes as they
// are, packets as [P<type>:<data>] or [damaged].
std::string Describe(const std::vector<StreamPiece>& pieces) {
  // Builds one line for a whole stream so a row's expectation is a single readable string, with
  // escape and control bytes shown through ShowBytes.
  std::string out;
  for (const StreamPiece& p : pieces) {
    if (p.kind == StreamPiece::Kind::Screen) {
      out += ShowBytes(p.screen);
    } else if (!p.intact) {
      out += "[damaged]";
    } else {
      // The type is read from byte 2 and the data count from byte 3, and the data starts at byte
      // 4; a damaged piece shows none of its content.
      out += "[P" + std::to_string(p.packet[2]) + ":" +
             ShowBytes(std::string(reinterpret_cast<const char*>(p.packet.data()) + 4, p.packet[3])) + "]";
    }
  }
  return out;
}

// One recogniser case, checked both fed whole and fed in pieces.
struct RecognizerRow {
  const char* name;
  std::string stream;
  std::string expected;  // Describe() of the pieces
  // Bytes that could still be the start of a packet: a lone ESC holds 1, ESC 0x02 0x03 holds 3,
  // and 60 bytes of a packet hold 60, while the screen bytes before them are already given out.
  size_t held;           // bytes still held back at the end
};

std::vector<RecognizerRow> RecognizerRows() {
  const std::string esc = "\x1b";
  const std::string opened = Packet(PrinterPacketType::JobOpened);
  const std::string closed = Packet(PrinterPacketType::JobClosed);
  const std::string full(128, 'Z');
  // In "ESC ESC, then a packet" the first ESC is screen output because the byte after it is not
  // 0x02; in "a false start" the ESC 0x02 turns out to be screen output and scanning starts again
  // at the ESC inside it.
  return {
      {"screen output alone", esc + "[1;1HHello" + esc + "[0m", "ESC[1;1HHelloESC[0m", 0},
      {"one data packet", DataPacket("A"), "[P3:A]", 0},
      {"a whole job between screen output",
       "ab" + opened + DataPacket("x\x1b[4i") + esc + "[2J" + closed + "cd",
       "ab[P1:][P3:xESC[4i]ESC[2J[P2:]cd", 0},
      {"a full data packet", DataPacket(full), "[P3:" + full + "]", 0},
      {"NUL and 0xFF as data", DataPacket(std::string("\0\xFF", 2)), "[P3:\\x00\\xFF]", 0},
      {"the end-of-session record inside print data", DataPacket(kEnd) + "z",
       "[P3:\\x01\\xFF\\xFF\\xFF\\xFF\\x00\\x00]z", 0},
      {"ESC 0x02 with an unknown type is screen output",
       esc + std::string("\x02\x07\x00x", 4), "ESC\\x02\\x07\\x00x", 0},
      {"a job packet with a count is screen output", esc + "\x02\x01\x05" "y",
       "ESC\\x02\\x01\\x05y", 0},
      {"a count over 128 is screen output", esc + "\x02\x03\x81" "w", "ESC\\x02\\x03\\x81w", 0},
      {"ESC ESC, then a packet", esc + DataPacket("q"), "ESC[P3:q]", 0},
      {"a false start, then a packet inside it", esc + "\x02" + DataPacket("r"),
       "ESC\\x02[P3:r]", 0},
      {"a damaged data byte", Damaged(DataPacket("abc"), 5), "[damaged]", 0},
      {"a damaged fill byte", Damaged(DataPacket("abc"), 90), "[damaged]", 0},
      {"a damaged checksum", Damaged(DataPacket("abc"), 132), "[damaged]", 0},
      {"a lone ESC at the end waits", "abc" + esc, "abc", 1},
      {"the start of a header waits", "abc" + esc + "\x02\x03", "abc", 3},
      {"half a packet waits", "abc" + DataPacket("abc").substr(0, 60), "abc", 60},
  };
}

// Each stream is fed in one read to a fresh recogniser.
TEST(PrinterPacketRecognizer, WholeStreams) {
  for (const RecognizerRow& row : RecognizerRows()) {
    SCOPED_TRACE(row.name);
    PrinterPacketRecognizer r;
    std::vector<StreamPiece> pieces;
    r.Feed(row.stream, pieces);
    EXPECT_EQ(row.expected, Describe(pieces));
    EXPECT_EQ(row.held, r.held());
  }
}

// The expected pieces must not depend on where reads split the stream.
TEST(PrinterPacketRecognizer, CutAtEveryByteBoundary) {
  for (const RecognizerRow& row : RecognizerRows()) {
    SCOPED_TRACE(row.name);
    // cut runs from 0 to the full size inclusive, so an empty first read and an empty second read
    // are both covered; only the pieces are compared here, and the held count is checked in the
    // one-byte case below.
    for (size_t cut = 0; cut <= row.stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      PrinterPacketRecognizer r;
      std::vector<StreamPiece> pieces;
      r.Feed(row.stream.substr(0, cut), pieces);
      r.Feed(row.stream.substr(cut), pieces);
      ASSERT_EQ(row.expected, Describe(pieces));
    }
    PrinterPacketRecognizer r;
    std::vector<StreamPiece> pieces;
    // One byte per read is the hardest split: every header and checksum arrives in separate calls.
    for (char c : row.stream) r.Feed(std::string(1, c), pieces);
    EXPECT_EQ(row.expected, Describe(pieces)) << "one byte per read";
    EXPECT_EQ(row.held, r.held());
  }
}

// A target that notes what it was given.
class RecordingTarget : public PrintTarget {
 public:
  // Each call appends a letter, so the order of Begin, Data, End and Abort is compared as one
  // string such as "BD(ab)E".
  void Begin() override { log += "B"; }
  void Data(const uint8_t* data, size_t n) override {
    log += "D(" + std::string(reinterpret_cast<const char*>(data), n) + ")";
  }
  void End() override { log += "E"; }
  void Abort() override { log += "A"; }
  std::string log;
};

// Take gets the packet and whether it is intact, applies it to the target and returns the answer:
// ESC ACK for an intact packet, ESC NAK for a damaged one.
TEST(PrintJobs, EachIntactPacketIsAppliedOnceAndAnswered) {
  const std::string ack = "\x1b\x06", nak = "\x1b\x15";
  const std::string opened = Packet(PrinterPacketType::JobOpened);
  const std::string closed = Packet(PrinterPacketType::JobClosed);
  struct Row {
    const char* name;
    std::vector<std::string> packets;
    std::string answers;
    std::string calls;
    bool openAtEnd;
  };
  // The second row models a resend: the damaged copy changes nothing, and the intact copy after it
  // is applied once; a second JobOpened ends the open job before beginning the next.
  const std::vector<Row> rows = {
      {"a job", {opened, DataPacket("ab"), DataPacket("c"), closed}, ack + ack + ack + ack,
       "BD(ab)D(c)E", false},
      {"a damaged packet is rejected, its copy applied once",
       {opened, Damaged(DataPacket("ab"), 4), DataPacket("ab"), closed}, ack + nak + ack + ack,
       "BD(ab)E", false},
      {"a damaged close leaves the job open", {opened, Damaged(closed, 132)}, ack + nak, "B", true},
      {"data without an opened job opens one", {DataPacket("x"), closed}, ack + ack, "BD(x)E", false},
      {"a new job ends the unfinished one", {opened, DataPacket("1"), opened, DataPacket("2")},
       ack + ack + ack + ack, "BD(1)EBD(2)", true},
      {"a close without a job is only answered", {closed}, ack, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingTarget target;
    PrintJobs jobs(target);
    std::string answers;
    for (const std::string& bytes : row.packets) {
      PrinterPacket p;
      std::copy(bytes.begin(), bytes.end(), p.begin());
      answers += jobs.Take(p, PrinterPacketIntact(p.data()));
    }
    EXPECT_EQ(ShowBytes(row.answers), ShowBytes(answers));
    EXPECT_EQ(row.calls, target.log);
    EXPECT_EQ(row.openAtEnd, jobs.jobOpen());
    // Abort reaches the target only while a job is open, so the log gains "A" just for rows that
    // end with a job open.
    jobs.Abort();
    EXPECT_EQ(row.calls + (row.openAtEnd ? "A" : ""), target.log);
  }
}

// The terminal printer keeps a job until End, then gives it out unchanged between ESC [5i and ESC
// [4i.
TEST(TerminalPrinter, JobsGoOutFramedAndUnchanged) {
  TerminalPrinter t;
  const std::string job = std::string("caf\x82 \xB3\0\x1b", 8);
  t.Begin();
  t.Data(reinterpret_cast<const uint8_t*>(job.data()), 3);
  t.Data(reinterpret_cast<const uint8_t*>(job.data()) + 3, job.size() - 3);
  EXPECT_FALSE(t.HasOutput()) << "nothing before the job ends";
  t.End();
  t.Begin();
  t.Data(reinterpret_cast<const uint8_t*>("dropped"), 7);
  t.Abort();
  t.Begin();
  t.End();
  ASSERT_TRUE(t.HasOutput());
  // The aborted job leaves no bytes, while the empty job still gets its frame of ESC [5i ESC [4i.
  EXPECT_EQ(ShowBytes("\x1b[5i" + job + "\x1b[4i\x1b[5i\x1b[4i"), ShowBytes(t.TakeOutput()));
  EXPECT_FALSE(t.HasOutput());
}

// Each test gets its own temporary folder; TearDown uses the error_code form so a failed removal
// does not throw.
class PrintFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/netrelay-print-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Lists only names inside the jobs subfolder, sorted, so the checks do not depend on directory
  // order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "jobs"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

// The print folder must be created with mode 0700 and a second call on it must succeed; each
// finished job becomes one file of mode 0600 named job-*.prn.
TEST_F(PrintFolder, OneOwnerOnlyFilePerJob) {
  const std::string folder = (dir_ / "jobs").string();
  ASSERT_TRUE(PreparePrintFolder(folder));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made here is the user's alone";
  ASSERT_TRUE(PreparePrintFolder(folder)) << "an existing folder is used";

  FolderPrinter printer(folder);
  // 17 bytes holding NUL, 0xFF and ESC [4i, so the file must hold the job's raw bytes with nothing
  // stopped or changed.
  const std::string first = std::string("first job\r\n\0\xFF\x1b[4i", 17);
  printer.Begin();
  printer.Data(reinterpret_cast<const uint8_t*>(first.data()), 5);
  // While a job runs its file has a name starting with '.', which keeps it apart from finished
  // jobs.
  EXPECT_TRUE(Files().size() == 1 && Files()[0][0] == '.') << "hidden while the job runs";
  printer.Data(reinterpret_cast<const uint8_t*>(first.data()) + 5, first.size() - 5);
  printer.End();
  const std::string firstFile = printer.lastJob();
  printer.Begin();
  printer.Data(reinterpret_cast<const uint8_t*>("second"), 6);
  printer.End();
  printer.Begin();
  printer.Data(reinterpret_cast<const uint8_t*>("never finished"), 14);
  // The aborted job must leave no file, neither its hidden one nor a finished one.
  printer.Abort();

  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u) << "two finished jobs, nothing of the dropped one";
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("job-", 0), 0u) << f;
    EXPECT_EQ(f.substr(f.size() - 4), ".prn") << f;
    ASSERT_EQ(stat((dir_ / "jobs" / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_TRUE(Read(firstFile) == first);
  EXPECT_EQ(Read(printer.lastJob()), "second");
  EXPECT_NE(firstFile, printer.lastJob());
}

// Refused are a regular file, a path whose parent does not exist, and an empty path.
TEST_F(PrintFolder, APathThatIsNoFolderIsRefused) {
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(PreparePrintFolder((dir_ / "file").string()));
  EXPECT_FALSE(PreparePrintFolder((dir_ / "missing/deeper").string()));
  EXPECT_FALSE(PreparePrintFolder(""));
}

// Keys returns the user's bytes plus any answers they release; Answer returns the answer at once,
// or nothing while an escape command is open.
TEST(AnswerGate, AnswersWaitWhileTheUserIsInTheMiddleOfAnEscapeCommand) {
  const std::string ack = "\x1b\x06";
  struct Step {
    bool isAnswer;
    std::string bytes;
    std::string written;  // what goes to the engine for this step
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // In "after a lone ESC" both held answers come out after the key letter "y" and in their order;
  // in the last row "s" closes the first escape but its own trailing ESC opens another, so the
  // answer waits for "w".
  const std::vector<Row> rows = {
      {"no escape open: at once", {{true, ack, ack}, {false, "ab", "ab"}}},
      {"after a lone ESC: held until its letter",
       {{false, "\x1b", "\x1b"}, {true, ack, ""}, {true, ack, ""}, {false, "y", "y" + ack + ack}}},
      {"ESC [ waits for its final byte",
       {{false, "\x1b[", "\x1b["}, {true, ack, ""}, {false, "A", "A" + ack}}},
      {"ESC ESC is complete", {{false, "\x1b\x1b", "\x1b\x1b"}, {true, ack, ack}}},
      {"complete key letters in one piece", {{false, "\x1bl\x1bu\x1bs", "\x1bl\x1bu\x1bs"}, {true, ack, ack}}},
      {"keys that leave an escape open keep answers held",
       {{false, "\x1b", "\x1b"}, {true, ack, ""}, {false, "s\x1b", "s\x1b"}, {false, "w", "w" + ack}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerGate gate;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = row.steps[i];
      const std::string w = s.isAnswer ? gate.Answer(s.bytes) : gate.Keys(s.bytes);
      EXPECT_EQ(ShowBytes(s.written), ShowBytes(w));
    }
  }
}

// AtBoundary is true only when the filter has not stopped inside a sequence or a held byte run;
// Feed's output and result are not used here.
TEST(ScreenFilter, BoundariesBetweenEscapeSequences) {
  struct Row {
    const char* name;
    bool utf8;
    std::string stream;
    bool boundary;
  };
  const std::vector<Row> rows = {
      {"after text", false, "abc", true},
      {"inside a CSI", false, "\x1b[1;", false},
      {"after a CSI", false, "\x1b[1;2H", true},
      {"after a lone ESC", true, "x\x1b", false},
      {"inside a string sequence", false, "\x1b]0;title", false},
      {"after a string sequence", false, "\x1b]0;title\x07", true},
      {"a held start of the end record", false, "ab\x01\xFF", false},
      {"an escaped glyph half read", true, "a\x02", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScreenFilter f(row.utf8);
    std::string out;
    (void)f.Feed(row.stream, out);
    EXPECT_EQ(row.boundary, f.AtBoundary());
  }
}

// A commandKey of -1 stands for Esc and 0x1D for Ctrl-], the default; invalid is a message, empty
// for a valid command line.
TEST(NetRelayOptions, CommandLines) {
  struct Row {
    const char* name;
    std::vector<const char*> args;
    bool doubleEsc;
    std::string printDir;
    bool help;
    bool invalid;
    int commandKey;
  };
  const std::vector<Row> rows = {
      {"none: Ctrl-] is the command key", {}, false, "", false, false, 0x1D},
      {"-E first: Esc is", {"-E"}, true, "", false, false, -1},
      {"-e after the folder", {"--print-dir", "/tmp/jobs", "-e"}, true, "/tmp/jobs", false, false, -1},
      {"--print-dir=", {"--print-dir=jobs"}, false, "jobs", false, false, 0x1D},
      {"--print-dir without a folder", {"--print-dir"}, false, "", false, true, 0x1D},
      {"--help", {"--help"}, false, "", true, false, 0x1D},
      {"anything else is ignored", {"-x", "word"}, false, "", false, false, 0x1D},
      {"-k ^X", {"-k", "^X"}, false, "", false, false, 0x18},
      {"--command-key ctrl-a", {"--command-key", "ctrl-a"}, false, "", false, false, 0x01},
      {"--command-key=C-_", {"--command-key=C-_"}, false, "", false, false, 0x1F},
      {"-k 0x1c", {"-k", "0x1c"}, false, "", false, false, 0x1C},
      {"-k esc: the old way", {"-k", "esc"}, false, "", false, false, -1},
      {"-E with a command key keeps the key", {"-E", "-k", "^]"}, true, "", false, false, 0x1D},
      {"-k without a key", {"-k"}, false, "", false, true, 0x1D},
      {"-k with a letter", {"-k", "x"}, false, "", false, true, 0x1D},
      {"-k ^[ is Esc", {"-k", "^["}, false, "", false, false, -1},
      {"-k 0x1b is refused", {"-k", "0x1b"}, false, "", false, true, 0x1D},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<const char*> argv = {"netrelay"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const NetRelayOptions o = ParseNetRelayOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(row.doubleEsc, o.doubleEsc);
    EXPECT_EQ(row.printDir, o.printDir);
    EXPECT_EQ(row.help, o.help);
    EXPECT_EQ(row.invalid, !o.invalid.empty()) << o.invalid;
    // A refused command line gives no meaningful command key, so it is compared only for valid
    // rows.
    if (!row.invalid) {
      EXPECT_EQ(row.commandKey, o.commandKey);
    }
  }
  // The usage text must name every option and the printer escape sequences.
  const std::string usage = NetRelayUsage();
  for (const char* part : {"--print-dir DIR", "-E", "ESC [5i", "ESC [4i", "TELMOX_PRINTER",
                           "--command-key KEY", "Ctrl-]"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  // CommandKeyName turns the numeric key back into the name that the usage text shows, with -1
  // named Esc.
  EXPECT_EQ("Ctrl-]", CommandKeyName(0x1D));
  EXPECT_EQ("Ctrl-A", CommandKeyName(0x01));
  EXPECT_EQ("Esc", CommandKeyName(-1));
}

}  // namespace
}  // namespace telmox
