// SPDX-License-Identifier: MIT
// Test helpers for the screen encoder and capture: an output that records what reaches
// the link, a printer that shows bytes as the protocol reads (ESC[2;5H), and cell images.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ansi.h"

namespace telmox::testing {

// Shows bytes readably: ESC for 0x1B, printable ASCII as is, anything else as <XX>.
inline std::string Show(const std::string& bytes) {
  std::string s;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x1B) {
      s += "ESC";
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      s += hex;
    }
  }
  return s;
}

// Records everything sent: the whole stream in order, and each flush and packet apart.
class RecordingOutput : public ScreenOutput {
 public:
  void Flush(const uint8_t* data, size_t count) override {
    std::string chunk(reinterpret_cast<const char*>(data), count);
    flushes.push_back(chunk);
    stream += chunk;
  }
  void WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                   size_t bodyCount) override {
    std::string packet(reinterpret_cast<const char*>(head), headCount);
    if (body != nullptr) packet.append(reinterpret_cast<const char*>(body), bodyCount);
    packets.push_back(packet);
    stream += packet;
  }
  // Returns the stream so far and forgets it.
  std::string Take() {
    std::string s;
    s.swap(stream);
    flushes.clear();
    packets.clear();
    return s;
  }

  std::string stream;
  std::vector<std::string> flushes;
  std::vector<std::string> packets;
};

// A text screen of cells (character, attribute), row after row.
struct CellImage {
  uint16_t columns = 80;
  uint16_t rows = 25;
  std::vector<uint8_t> cells;

  CellImage(uint16_t cols = 80, uint16_t nrows = 25, uint8_t ch = ' ', uint8_t attr = 0x07)
      : columns(cols), rows(nrows), cells(2u * cols * nrows) {
    Fill(ch, attr);
  }
  void Fill(uint8_t ch, uint8_t attr) {
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ch;
      cells[i + 1] = attr;
    }
  }
  void Put(int row, int col, uint8_t ch, uint8_t attr = 0x07) {
    size_t p = 2u * (static_cast<size_t>(row) * columns + static_cast<size_t>(col));
    cells[p] = ch;
    cells[p + 1] = attr;
  }
  void Text(int row, int col, const std::string& s, uint8_t attr = 0x07) {
    for (size_t i = 0; i < s.size() && static_cast<size_t>(col) + i < columns; ++i)
      Put(row, col + static_cast<int>(i), static_cast<uint8_t>(s[i]), attr);
  }
  uint8_t Char(int row, int col) const { return cells[Index(row, col)]; }
  uint8_t Attr(int row, int col) const { return cells[Index(row, col) + 1]; }
  size_t Index(int row, int col) const {
    return 2u * (static_cast<size_t>(row) * columns + static_cast<size_t>(col));
  }
};

}  // namespace telmox::testing
