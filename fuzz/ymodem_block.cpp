// SPDX-License-Identifier: MIT
// Fuzz target: X/Ymodem block framing and checking, and the Ymodem header block. Byte 0
// holds options (bit 0: CRC, else checksum; bit 1: 1024-byte block), byte 1 the block
// number, bytes 2-3 a damage position, byte 4 the damage itself; the rest is the data
// part (filled up with Ctrl-Z, or cut, to the block size). Besides "no crash":
//   - a framed block is accepted back and carries the same number and data;
//   - any one byte of it changed (after SOH/STX) and the block is refused;
//   - the whole-block CRC agrees with the one-byte step;
//   - the data part read as a header: the name is at most 255 bytes, and the name a
//     received file gets from it is one plain name inside the receive folder;
//   - a header built from a name, size and time taken from the data reads back as them.
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/crc16.h"
#include "fuzz/fuzz_check.h"
#include "transfer/block.h"
#include "transfer/block_crc.h"
#include "transfer/protocol.h"
#include "transfer/receiver.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

void CheckReceivedName(const std::string& name) {
  const std::string safe = SafeFileName(name, kUnnamedFile);
  FUZZ_CHECK(!safe.empty() && safe != "." && safe != "..");
  FUZZ_CHECK(safe.find('/') == std::string::npos && safe.find('\\') == std::string::npos);
  FUZZ_CHECK(safe[0] != '-');
  for (char c : safe) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
}

void CheckHeaderRoundTrip(const std::vector<uint8_t>& data) {
  FileHeader h;
  size_t n = 0;
  while (n < data.size() && n < 255 && data[n] != 0) ++n;
  if (n == 0) return;
  h.name.assign(reinterpret_cast<const char*>(data.data()), n);
  h.size = GetLe32(data.data() + data.size() - 8);
  // Times up to 2^40 s, the range the reader takes.
  h.mtime = static_cast<int64_t>(GetLe32(data.data() + data.size() - 4)) << (data[n % 16] % 9);
  uint8_t block[kLongBlock];
  const size_t size = BuildHeader(h, block);
  FUZZ_CHECK(size == kShortBlock || size == kLongBlock);
  const FileHeader back = ParseHeader(block, size);
  FUZZ_CHECK(back.name == h.name);
  FUZZ_CHECK(back.size == h.size);
  FUZZ_CHECK(back.hasTime == (h.mtime != 0));
  FUZZ_CHECK(back.mtime == h.mtime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const bool crc = (options & 1) != 0;
  const size_t blockSize = (options & 2) ? kLongBlock : kShortBlock;
  const uint8_t number = in.Byte();
  const size_t damageAt = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
  const uint8_t damage = in.Byte();
  const std::string_view rest = in.Rest();
  std::vector<uint8_t> part(rest.begin(), rest.end());
  part.resize(blockSize, kCpmEof);

  // Framing and checking.
  const std::vector<uint8_t> frame = FrameBlock(number, part.data(), part.size(), crc);
  FUZZ_CHECK(frame.size() == 3 + blockSize + (crc ? 2 : 1));
  FUZZ_CHECK(frame[0] == (blockSize == kLongBlock ? kStx : kSoh));
  FUZZ_CHECK(frame[1] == number);
  FUZZ_CHECK(std::vector<uint8_t>(frame.begin() + 3, frame.begin() + 3 + static_cast<long>(blockSize)) == part);
  FUZZ_CHECK(BlockIsGood(frame.data() + 1, blockSize, crc));
  if (damage != 0) {
    std::vector<uint8_t> bad = frame;
    bad[1 + damageAt % (bad.size() - 1)] ^= damage;
    FUZZ_CHECK(!BlockIsGood(bad.data() + 1, blockSize, crc));
  }

  // The CRC against the one-byte step, over every length of the data.
  const size_t len = rest.size() < part.size() ? rest.size() : part.size();
  FUZZ_CHECK(BlockCrc16(part.data(), len, number) == Crc16(part.data(), len, number));

  // The data part as a header block.
  const FileHeader h = ParseHeader(part.data(), part.size());
  FUZZ_CHECK(h.name.size() <= 255);
  FUZZ_CHECK(h.hasTime == (h.mtime != 0));
  CheckReceivedName(h.name);
  CheckHeaderRoundTrip(part);
  return 0;
}
