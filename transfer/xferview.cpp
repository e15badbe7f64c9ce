// SPDX-License-Identifier: MIT
#include "transfer/xferview.h"

#include <cstdio>
#include <cstring>

#include "common/bytes.h"

namespace telmox {

namespace {

// The record's text as the viewer shows it: control bytes (a received name may hold
// ESC, BEL, CR...) become '?', so nothing the sender chose drives the terminal.
std::string PayloadText(const StatusMessage& m) {
  // The payload starts after the kind byte at index 0. strnlen stops at 39, so a text filling the
  // whole payload without a NUL is taken whole.
  const char* p = reinterpret_cast<const char*>(m.data() + 1);
  std::string text(p, strnlen(p, kStatusPayload));
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Only 0x00–0x1F and DEL are replaced; bytes from 0x80 upward pass through unchanged.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

std::string Human(double bytes) {
  char buf[32];
  // The thresholds sit at ten units, so a scaled value never shows below 10.0. For example, 15360
  // gives "15.0 KB", while 10000 stays "10000 B".
  if (bytes >= 10.0 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
  else if (bytes >= 10.0 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.0f B", bytes);
  return buf;
}

}  // namespace

void ApplyStatus(XferViewState& s, const StatusMessage& m, uint32_t nowMs) {
  switch (m[0]) {
    case kStatusAction: s.action = PayloadText(m); break;
    case kStatusProtocol: s.protocol = PayloadText(m); break;
    case kStatusFileSize: s.size = GetLe32(m.data() + 1); break;
    case kStatusBytesDone:
      s.done = GetLe32(m.data() + 1);
      // A done count of 0 restarts the rate clock for a file that starts over.
      if (s.done == 0) s.fileStartMs = nowMs;
      break;
    case kStatusFileName:
      s.fileName = PayloadText(m);
      // A new file resets done and its start time but keeps size until the next FileSize record.
      s.fileStartMs = nowMs;
      s.done = 0;
      break;
    case kStatusFinished: s.finished = true; break;
    default: break;  // unknown kinds are ignored
  }
}

std::vector<std::string> RenderStatus(const XferViewState& s, uint32_t nowMs, size_t width) {
  // The minimum width of 20 keeps barWidth at 10 or more, so width - 10 cannot wrap.
  if (width < 20) width = 20;
  std::vector<std::string> lines;
  lines.push_back("Protocol: " + (s.protocol.empty() ? std::string("-") : s.protocol));
  lines.push_back("File:     " + (s.fileName.empty() ? std::string("-") : s.fileName));

  // A done count past the size is the fill of the last block.
  uint32_t shown = s.size && s.done > s.size ? s.size : s.done;
  size_t barWidth = width - 10;
  // The product is taken in 64 bits to avoid overflow. For example, size 1000, done 250 and width
  // 50 give barWidth 40, filled 10 and 25%.
  size_t filled = s.size ? static_cast<size_t>(static_cast<uint64_t>(shown) * barWidth / s.size)
                         : (s.finished ? barWidth : 0);
  unsigned pct = s.size ? static_cast<unsigned>(static_cast<uint64_t>(shown) * 100 / s.size) : 0;
  char pc[8];
  std::snprintf(pc, sizeof pc, "%3u%%", pct);
  lines.push_back("[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + pc);

  // Unsigned subtraction still gives the right interval when the millisecond clock wraps.
  uint32_t elapsed = nowMs - s.fileStartMs;
  // With zero elapsed time the rate is 0. For example, 5000 bytes in 2000 ms give "2500 B/s".
  double rate = elapsed ? shown * 1000.0 / elapsed : 0.0;
  lines.push_back(std::to_string(shown) + " of " + std::to_string(s.size) + " bytes, " +
                  Human(rate) + "/s");
  lines.push_back(s.finished ? std::string("Finished") : s.action);
  // Lines are cut by byte count, not by displayed characters.
  for (auto& l : lines)
    if (l.size() > width) l.resize(width);
  return lines;
}

}  // namespace telmox
