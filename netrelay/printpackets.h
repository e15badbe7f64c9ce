// SPDX-License-Identifier: MIT
// PrinterPacketRecognizer: finds the engine's printer packets in its screen stream,
// wherever read boundaries cut them, and separates them from the screen bytes. A packet
// starts with ESC 0x02 and a header that fits (a known type, a count of at most 128);
// anything else that starts with ESC is screen output and passes on unchanged. Pure:
// bytes in, pieces out; it neither answers nor prints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/printerpacket.h"

namespace telmox {

// One piece of the engine's stream, in stream order.
struct StreamPiece {
  enum class Kind : uint8_t { Screen, Packet };
  Kind kind = Kind::Screen;
  std::string screen;     // Screen: bytes for the terminal
  PrinterPacket packet{};  // Packet: all 133 bytes
  bool intact = false;    // Packet: fill bytes and checksum are right
};

class PrinterPacketRecognizer {
 public:
  // Splits one chunk as read and appends its pieces. Bytes that may begin a packet are
  // held back until a later chunk tells.
  void Feed(const uint8_t* data, size_t n, std::vector<StreamPiece>& out);
  void Feed(const std::string& chunk, std::vector<StreamPiece>& out) {
    Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), out);
  }
  // Bytes held back so far.
  size_t held() const { return held_.size(); }

 private:
  void Byte(uint8_t b, std::vector<StreamPiece>& out);
  static void Screen(uint8_t b, std::vector<StreamPiece>& out);

  std::vector<uint8_t> held_;  // the start of a possible packet, or a packet being read
};

}  // namespace telmox
