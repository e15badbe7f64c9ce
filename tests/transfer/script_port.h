// SPDX-License-Identifier: MIT
// ScriptPort: a LinkPort for the protocol tests. Input is a queue of bytes with
// time-out and end-of-link marks; an empty queue reads as a time-out, so no test ever
// waits. Every write is recorded, and an optional peer callback answers writes the way
// a remote program would. Also helpers that take written bytes apart into blocks.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "transfer/block.h"
#include "transfer/link_port.h"
#include "transfer/protocol.h"

namespace telmox::testing {

class ScriptPort : public LinkPort {
 public:
  enum Mark : int { kTimeoutMark = -1, kClosedMark = -2 };

  void Feed(const std::vector<uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Feed(uint8_t b) { input.push_back(b); }
  void FeedTimeout() { input.push_back(kTimeoutMark); }
  void FeedClosed() { input.push_back(kClosedMark); }

  PortRead Read(uint8_t* buf, size_t n, uint32_t, size_t* got) override {
    *got = 0;
    while (*got < n) {
      if (input.empty()) return PortRead::Timeout;
      int v = input.front();
      if (v == kClosedMark) return PortRead::Closed;  // stays: the link is gone
      input.pop_front();
      if (v == kTimeoutMark) return PortRead::Timeout;
      buf[(*got)++] = static_cast<uint8_t>(v);
    }
    return PortRead::Ok;
  }
  // A streaming sender writes several CRC blocks at once; they are recorded one by one.
  // pausesUs[i] is the pause asked for just before writes[i].
  bool Write(const uint8_t* buf, size_t n) override {
    if (failWrites) {
      Record(buf, n);
      return false;
    }
    size_t pos = 0;
    while (pos < n) {
      size_t len = n - pos;
      const size_t blockLen = (buf[pos] == kSoh ? 128 : 1024) + 5;
      if ((buf[pos] == kSoh || buf[pos] == kStx) && len > blockLen) len = blockLen;
      Record(buf + pos, len);
      pos += len;
      if (peer) peer(*this, writes.back());
    }
    return true;
  }
  void FlushInput() override {
    ++flushes;
    // Only bytes already queued before a mark are dropped; marks stay (they are time).
    while (!input.empty() && input.front() >= 0 && dropOnFlush) input.pop_front();
  }
  bool Carrier() override { return carrier; }
  void Settle(uint32_t us) override { pendingUs += us; }

  std::deque<int> input;
  std::vector<std::vector<uint8_t>> writes;
  std::function<void(ScriptPort&, const std::vector<uint8_t>&)> peer;
  bool carrier = true;
  bool failWrites = false;
  bool dropOnFlush = false;
  int flushes = 0;
  std::vector<uint32_t> pausesUs;
  uint32_t pendingUs = 0;

 private:
  void Record(const uint8_t* buf, size_t n) {
    writes.emplace_back(buf, buf + n);
    pausesUs.push_back(pendingUs);
    pendingUs = 0;
  }
};

// One written chunk as the protocol sees it.
struct Sent {
  char kind;       // 'S' SOH block, 'X' STX block, 'E' EOT, 'c' other control/bytes
  int number = -1;
  std::vector<uint8_t> data;
  std::vector<uint8_t> raw;
};

inline Sent Classify(const std::vector<uint8_t>& w, bool crc = true) {
  Sent s;
  s.raw = w;
  size_t extra = crc ? 5 : 4;
  if (!w.empty() && (w[0] == kSoh || w[0] == kStx) &&
      w.size() == (w[0] == kSoh ? 128 : 1024) + extra) {
    s.kind = w[0] == kSoh ? 'S' : 'X';
    s.number = w[1];
    s.data.assign(w.begin() + 3, w.begin() + 3 + (w[0] == kSoh ? 128 : 1024));
  } else if (w.size() == 1 && w[0] == kEot) {
    s.kind = 'E';
  } else {
    s.kind = 'c';
  }
  return s;
}

// The written chunks as a compact trace: "S0 X1 E S0" (blocks with numbers, EOT) and
// single control bytes by name ("C", "ACK", "NAK", "CAN*5", "BS*5").
inline std::string Trace(const std::vector<std::vector<uint8_t>>& writes, bool crc = true) {
  std::string out;
  for (const auto& w : writes) {
    Sent s = Classify(w, crc);
    std::string item;
    if (s.kind == 'S' || s.kind == 'X') {
      item = std::string(1, s.kind) + std::to_string(s.number);
    } else if (s.kind == 'E') {
      item = "EOT";
    } else {
      auto name = [](uint8_t b) -> std::string {
        switch (b) {
          case kAck: return "ACK";
          case kNak: return "NAK";
          case kCan: return "CAN";
          case kBs: return "BS";
          case 'C': return "C";
          case 'G': return "G";
          default: {
            char t[8];
            std::snprintf(t, sizeof t, "%02X", b);
            return t;
          }
        }
      };
      bool same = !w.empty();
      for (uint8_t b : w) same = same && b == w[0];
      item = same && w.size() > 1 ? name(w[0]) + "*" + std::to_string(w.size()) : "";
      if (item.empty())
        for (size_t i = 0; i < w.size(); ++i) item += (i ? "," : "") + name(w[i]);
    }
    out += (out.empty() ? "" : " ") + item;
  }
  return out;
}

// A block as a sender writes it.
inline std::vector<uint8_t> Block(uint8_t number, std::vector<uint8_t> data, bool crc = true) {
  return FrameBlock(number, data.data(), data.size(), crc);
}

inline std::vector<uint8_t> HeaderBlock(const FileHeader& h, bool crc = true) {
  uint8_t d[kLongBlock];
  size_t n = BuildHeader(h, d);
  return FrameBlock(0, d, n, crc);
}

}  // namespace telmox::testing
