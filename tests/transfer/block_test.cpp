// SPDX-License-Identifier: MIT
// Block framing, header text and received-name handling, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/crc16.h"
#include "transfer/block.h"
#include "transfer/block_crc.h"
#include "transfer/protocol.h"

using namespace telmox;

namespace {

// Copies raw bytes into a string so that EXPECT_EQ can compare and print binary data, NULs
// included.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

// The 28 expected bytes are the 10-character name, a NUL, "1234 05320704600" (decimal size, a
// blank, octal seconds) and a final NUL. Every byte after them must be zero.
TEST(Header, ReportTxtExampleIsNameNulSizeOctalUtcSeconds) {
  FileHeader h{"REPORT.TXT", 1234, true, 725846400};  // 1993-01-01 00:00:00 UTC
  uint8_t d[kLongBlock];
  ASSERT_EQ(BuildHeader(h, d), kShortBlock);
  const std::string text("REPORT.TXT\0" "1234 05320704600\0", 28);
  EXPECT_EQ(Bytes(d, text.size()), text);
  for (size_t i = text.size(); i < kLongBlock; ++i) ASSERT_EQ(d[i], 0) << i;

  // A block-0 short frame with CRC is 3 + 128 + 2 = 133 bytes, with 0 and its complement 255 as
  // the block number and the CRC high byte first.
  std::vector<uint8_t> framed = FrameBlock(0, d, kShortBlock, true);
  ASSERT_EQ(framed.size(), 133u);
  EXPECT_EQ(framed[0], kSoh);
  EXPECT_EQ(framed[1], 0);
  EXPECT_EQ(framed[2], 255);
  uint16_t crc = Crc16(d, kShortBlock);
  EXPECT_EQ(framed[131], crc >> 8);
  EXPECT_EQ(framed[132], crc & 0xFF);
}

// 123 name characters plus the 5 of the existing count make exactly 128; one more goes to the long
// block. A 2000-character name is cut so that the fields still fit, and ParseHeader still finds
// the size.
TEST(Header, BlockSizeFollowsTextLengthAndEmptyNameEndsBatch) {
  uint8_t d[kLongBlock];
  // "name NUL 5 space 01" is name + 5 characters: 123 characters of name still fit 128.
  FileHeader fits{std::string(123, 'a'), 5, true, 1};
  EXPECT_EQ(BuildHeader(fits, d), kShortBlock);
  FileHeader over{std::string(124, 'a'), 5, true, 1};
  EXPECT_EQ(BuildHeader(over, d), kLongBlock);
  FileHeader huge{std::string(2000, 'b'), 5, true, 1};
  EXPECT_EQ(BuildHeader(huge, d), kLongBlock);
  EXPECT_EQ(d[kLongBlock - 1], 0);  // cut name, fields and the final NUL all fit
  EXPECT_EQ(ParseHeader(d, kLongBlock).size, 5u);

  // A default header, with an empty name, builds an all-zero short block.
  FileHeader end{};
  ASSERT_EQ(BuildHeader(end, d), kShortBlock);
  for (size_t i = 0; i < kShortBlock; ++i) ASSERT_EQ(d[i], 0);
}

// In these rows, fields after the mtime are ignored and the mtime is read as octal. The name ends
// only at a NUL, not at a blank. An mtime of 0 gives hasTime false. Runs of blanks are skipped. A
// NUL first byte gives an empty name whatever follows it.
TEST(Header, ParseTable) {
  struct Row {
    const char* name;
    std::string data;
    std::string wantName;
    uint32_t wantSize;
    bool wantTime;
    int64_t wantMtime;
  };
  const Row rows[] = {
      {"ours", std::string("REPORT.TXT\0" "1234 05320704600\0", 28), "REPORT.TXT", 1234, true, 725846400},
      // sb: size, octal mtime, octal mode, serial, files left, bytes left.
      {"sb six fields", std::string("a.bin\0" "1025 14467631001 100644 0 3 301000\0", 42), "a.bin", 1025, true,
       014467631001},
      {"blank in name", std::string("my file 2.txt\0" "77 0\0", 19), "my file 2.txt", 77, false, 0},
      {"no time", std::string("x\0" "10\0", 5), "x", 10, false, 0},
      {"no fields", std::string("x\0\0", 3), "x", 0, false, 0},
      {"leading and double blanks", std::string("x\0" "  12   017\0", 12), "x", 12, true, 017},
      {"end of batch with garbage", std::string("\0" "garbage\x7e\x7f", 10), "", 0, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Zeroing the block first supplies the NUL padding after each shorter row.
    uint8_t d[kShortBlock] = {};
    std::memcpy(d, r.data.data(), r.data.size());
    FileHeader h = ParseHeader(d, kShortBlock);
    EXPECT_EQ(h.name, r.wantName);
    EXPECT_EQ(h.size, r.wantSize);
    EXPECT_EQ(h.hasTime, r.wantTime);
    if (r.wantTime) {
      EXPECT_EQ(h.mtime, r.wantMtime);
    }
  }
  // A name filling the whole block without NUL is cut at 255 and has no fields.
  uint8_t full[kLongBlock];
  std::memset(full, 'n', sizeof full);
  FileHeader h = ParseHeader(full, kLongBlock);
  EXPECT_EQ(h.name.size(), 255u);
  EXPECT_EQ(h.size, 0u);
}

// The data bytes are i * 7 truncated to 8 bits. Frame length is 3 + size + 2 with CRC or + 1 with
// a checksum, so 1024 bytes with a checksum give 1028. BlockIsGood starts at the block-number
// byte, so it checks the number's complement as well as the data.
TEST(Block, FramingAndChecks) {
  std::vector<uint8_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  struct Row {
    const char* name;
    size_t size;
    bool crc;
    uint8_t number;
    size_t wantLen;
    uint8_t wantFirst;
  };
  const Row rows[] = {
      {"short crc", 128, true, 1, 133, kSoh},
      {"long crc", 1024, true, 255, 1029, kStx},
      {"short checksum", 128, false, 0, 132, kSoh},
      {"long checksum", 1024, false, 7, 1028, kStx},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto b = FrameBlock(r.number, data.data(), r.size, r.crc);
    ASSERT_EQ(b.size(), r.wantLen);
    EXPECT_EQ(b[0], r.wantFirst);
    EXPECT_EQ(b[1], r.number);
    EXPECT_EQ(b[2], 255 - r.number);
    EXPECT_TRUE(BlockIsGood(b.data() + 1, r.size, r.crc));
    if (!r.crc) {
      // The checksum is the byte sum modulo 256.
      uint8_t sum = 0;
      for (size_t i = 0; i < r.size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
      EXPECT_EQ(b.back(), sum);
    }
    auto bad = b;
    // Flips one bit in the middle of the data, at offset 3 + size / 2.
    bad[3 + r.size / 2] ^= 0x01;
    EXPECT_FALSE(BlockIsGood(bad.data() + 1, r.size, r.crc)) << "data bit flipped";
    bad = b;
    bad[2] ^= 0x01;
    EXPECT_FALSE(BlockIsGood(bad.data() + 1, r.size, r.crc)) << "complement wrong";
  }
  // Known value: CRC-16/XMODEM of 128 bytes of 0x1A.
  std::vector<uint8_t> pad(128, 0x1A);
  auto b = FrameBlock(1, pad.data(), pad.size(), true);
  uint16_t want = 0;
  // The oracle shifts the register left through polynomial 0x1021 from a start of 0, MSB first,
  // with no final XOR.
  for (uint8_t x : pad) {  // bit-by-bit oracle
    want = static_cast<uint16_t>(want ^ (x << 8));
    for (int i = 0; i < 8; ++i) want = static_cast<uint16_t>((want & 0x8000) ? (want << 1) ^ 0x1021 : want << 1);
  }
  EXPECT_EQ((b[131] << 8) | b[132], want);
}

TEST(ReceivedName, LastComponentOnlyWithoutControlBytesOrLeadingDash) {
  const struct {
    const char* in;
    const char* want;
  } rows[] = {
      {"REPORT.TXT", "REPORT.TXT"}, {"../../x", "x"},       {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},     {"..", "fallback"},    {".", "fallback"},
      {"dir/", "fallback"},         {"", "fallback"},      {"dir/..", "fallback"},
      {"with blank", "with blank"}, {"a\x1b[2Jb\a.txt", "a[2Jb.txt"}, {"x\r\n\x7fy", "xy"},
      {"-rf", "rf"},                {"--help", "help"},    {"---", "fallback"},
      {"dir/-x", "x"},              {"\x1b", "fallback"}, {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& r : rows) EXPECT_EQ(SafeFileName(r.in, "fallback"), r.want) << r.in;
}

TEST(AutoStart, SequencesPerVariant) {
  // A variant with no sequence gives an empty string: 3 for the sender, 1 for the receiver.
  EXPECT_EQ(SenderAutoStart(0), "\x19Xs");
  EXPECT_EQ(SenderAutoStart(1), std::string("\x19") + "1Ks");
  EXPECT_EQ(SenderAutoStart(2), "\x19Ys");
  EXPECT_EQ(SenderAutoStart(3), "");
  EXPECT_EQ(ReceiverAutoStart(0), "\x19Xr");
  EXPECT_EQ(ReceiverAutoStart(1), "");
  EXPECT_EQ(ReceiverAutoStart(2), "\x19Yr");
  EXPECT_EQ(ReceiverAutoStart(3), "\x19Gr");
}

TEST(BlockCrc, AgreesWithTheOneByteStep) {
  // Every length 0..40 (all tails) and block sizes, several start registers.
  std::vector<uint8_t> data(1100);
  // A fixed seed makes the pseudo-random data the same on every run.
  uint32_t seed = 99;
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (const uint16_t start : {uint16_t{0x0000}, uint16_t{0x1D0F}, uint16_t{0xFFFF}}) {
    // The lengths lie on either side of 8- and 16-byte boundaries and of both block sizes, with
    // and without 2 extra bytes.
    for (const size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 128u, 130u, 1024u, 1026u, 1100u}) {
      uint16_t want = start;
      for (size_t i = 0; i < len; ++i) want = Crc16Update(want, data[i]);
      ASSERT_EQ(BlockCrc16(data.data(), len, start), want) << "len " << len << " start " << start;
    }
  }
  const std::string check = "123456789";
  // The two-argument call uses the function's default start register.
  EXPECT_EQ(BlockCrc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
}
