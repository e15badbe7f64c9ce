// SPDX-License-Identifier: MIT
// Fuzz target: netrelay's printer-packet recognizer, fed the engine's stream. Byte 0 seeds
// how the rest is cut into reads; the rest is the stream. Besides "no crash":
//   - the pieces do not depend on how the stream is cut into reads;
//   - no byte is lost or made up: screen bytes, packets and the held-back tail together
//     are the stream, in order;
//   - every packet starts with a header a packet may have, and is marked intact exactly
//     when its fill and checksum are right.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "netrelay/printpackets.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;
using telmox::fuzz::Steps;

namespace {

// The pieces as one text, adjacent screen pieces joined, packets marked off.
std::string Flatten(const std::vector<StreamPiece>& pieces) {
  std::string s;
  for (const StreamPiece& p : pieces) {
    if (p.kind == StreamPiece::Kind::Screen) {
      s += p.screen;
    } else {
      s += "<packet>";
      s.append(reinterpret_cast<const char*>(p.packet.data()), p.packet.size());
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t seed = in.Byte();
  const std::string_view stream = in.Rest();

  PrinterPacketRecognizer whole;
  std::vector<StreamPiece> wholePieces;
  whole.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), wholePieces);

  Steps steps(seed);
  PrinterPacketRecognizer cut;
  std::vector<StreamPiece> cutPieces;
  for (size_t pos = 0; pos < stream.size();) {
    const std::string_view part = stream.substr(pos, 1 + steps.Next(140));
    pos += part.size();
    cut.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), cutPieces);
  }
  FUZZ_CHECK(Flatten(cutPieces) == Flatten(wholePieces));
  FUZZ_CHECK(cut.held() == whole.held());

  std::string again;
  for (const StreamPiece& p : wholePieces) {
    if (p.kind == StreamPiece::Kind::Screen) {
      again += p.screen;
      continue;
    }
    FUZZ_CHECK(IsPrinterPacketHeader(p.packet.data()));
    FUZZ_CHECK(p.intact == PrinterPacketIntact(p.packet.data()));
    again.append(reinterpret_cast<const char*>(p.packet.data()), p.packet.size());
  }
  FUZZ_CHECK(again.size() + whole.held() == stream.size());
  FUZZ_CHECK(stream.substr(0, again.size()) == again);
  return 0;
}
