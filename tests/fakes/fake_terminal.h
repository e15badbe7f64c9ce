// SPDX-License-Identifier: MIT
// FakeTerminal: a scripted session terminal for in-process engine tests. The test sets
// the picture (text in one attribute, and the cursor); keys the engine types into the
// program are recorded.
#pragma once
#include <mutex>
#include <string>

#include "platform/console.h"

namespace telmox::testing {

class FakeTerminal : public SessionTerminal {
 public:
  // The first row shows text (CP437 bytes) in attribute 0x07, the rest is blank.
  void Show(const std::string& text, uint16_t cursorCol = 0) {
    std::lock_guard<std::mutex> l(mu_);
    for (size_t i = 0; i < cells_.size(); i += 2) {
      cells_[i] = ' ';
      cells_[i + 1] = 0x07;
    }
    for (size_t i = 0; i < text.size() && i < kConsoleColumns; ++i)
      cells_[2 * i] = static_cast<uint8_t>(text[i]);
    cursorCol_ = cursorCol;
  }
  std::string Typed() {
    std::lock_guard<std::mutex> l(mu_);
    return typed_;
  }

  void Snapshot(ConsoleSnapshot& out) override {
    std::lock_guard<std::mutex> l(mu_);
    out.cells = cells_;
    out.rows = kConsoleRows;
    out.columns = kConsoleColumns;
    out.cursorRow = 0;
    out.cursorCol = cursorCol_;
  }
  ApiRet WriteInput(const uint8_t* bytes, size_t n) override {
    std::lock_guard<std::mutex> l(mu_);
    typed_.append(reinterpret_cast<const char*>(bytes), n);
    return ApiRet::Ok;
  }
  KeyEncoderModes KeyModes() override { return {}; }

 private:
  std::mutex mu_;
  std::vector<uint8_t> cells_ = std::vector<uint8_t>(kConsoleRows * kConsoleColumns * 2, 0);
  uint16_t cursorCol_ = 0;
  std::string typed_;
};

}  // namespace telmox::testing
