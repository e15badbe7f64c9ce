// SPDX-License-Identifier: MIT
#include "netrelay/printpackets.h"

#include <algorithm>

namespace telmox {

void PrinterPacketRecognizer::Feed(const uint8_t* data, size_t n, std::vector<StreamPiece>& out) {
  size_t i = 0;
  while (i < n) {
    if (held_.empty()) {
      // Screen bytes up to the next ESC go out as one piece.
      const uint8_t* esc = std::find(data + i, data + n, uint8_t{0x1B});
      const size_t plain = static_cast<size_t>(esc - (data + i));
      if (plain > 0) {
        if (out.empty() || out.back().kind != StreamPiece::Kind::Screen)
          out.push_back(StreamPiece{});
        out.back().screen.append(reinterpret_cast<const char*>(data + i), plain);
        i += plain;
        continue;
      }
    }
    if (held_.size() >= kPrinterHeaderSize) {
      // Inside an accepted packet: take as much of it as this chunk has.
      const size_t take = std::min(n - i, kPrinterPacketSize - held_.size());
      held_.insert(held_.end(), data + i, data + i + take);
      i += take;
      if (held_.size() == kPrinterPacketSize) {
        StreamPiece p;
        p.kind = StreamPiece::Kind::Packet;
        std::copy(held_.begin(), held_.end(), p.packet.begin());
        p.intact = PrinterPacketIntact(p.packet.data());
        out.push_back(std::move(p));
        held_.clear();
      }
      continue;
    }
    Byte(data[i++], out);
  }
}

void PrinterPacketRecognizer::Screen(uint8_t b, std::vector<StreamPiece>& out) {
  if (out.empty() || out.back().kind != StreamPiece::Kind::Screen) out.push_back(StreamPiece{});
  out.back().screen += static_cast<char>(b);
}

// One byte while no packet has been accepted yet: held_ holds at most the first three
// bytes of a header.
void PrinterPacketRecognizer::Byte(uint8_t b, std::vector<StreamPiece>& out) {
  if (held_.empty()) {
    if (b == 0x1B)
      held_.push_back(b);
    else
      Screen(b, out);
    return;
  }
  held_.push_back(b);
  const bool fits = held_.size() == 2 ? b == kPrinterPacketMark
                    : held_.size() < kPrinterHeaderSize
                        ? true
                        : IsPrinterPacketHeader(held_.data());
  if (fits) return;  // a header that grows, or an accepted one
  // Not a packet: the ESC is screen output, and the rest is looked at again, since a
  // packet may start inside it.
  const std::vector<uint8_t> rest(held_.begin() + 1, held_.end());
  held_.clear();
  Screen(0x1B, out);
  for (uint8_t r : rest) Byte(r, out);
}

}  // namespace telmox
