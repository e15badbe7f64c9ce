// SPDX-License-Identifier: MIT
// Shows protocol bytes readably in test failures: ESC as "ESC", other control and
// high bytes as \xNN.
#pragma once
#include <cstdio>
#include <string>

namespace telmox::testing {

inline std::string ShowBytes(const std::string& s) {
  std::string out;
  for (const char sc : s) {
    const auto c = static_cast<unsigned char>(sc);
    if (c == 0x1B) {
      out += "ESC";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace telmox::testing
