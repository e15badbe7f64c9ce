// SPDX-License-Identifier: MIT
// FakeConsoles: scripted virtual consoles for in-process engine tests. The test adds and
// removes consoles (with titles, screens and keyboards that take keys or not), switches
// the foreground as the operator would, makes switching fail, and reads back what was
// typed into each console.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vconsole.h"

namespace telmox::testing {

// The console map is guarded by mu_, while the active console, the failure switch and the counters
// are atomics that are read without the lock.
class FakeConsoles : public VirtualConsoles {
 public:
  // The cells hold character and attribute byte pairs for a 25 by 80 screen, matching geometry.
  // typed gathers every Type call in order.
  struct Console {
    std::string title;
    bool takesKeys = true;
    bool readable = true;
    ConsoleGeometry geometry{25, 80, 0, 0};
    std::vector<uint8_t> cells = std::vector<uint8_t>(25 * 80 * 2, 0);
    std::string typed;
  };

  // A console showing text on its first row in attribute 0x07.
  void Add(uint16_t n, const std::string& title, const std::string& text = "",
           bool takesKeys = true) {
    std::lock_guard<std::mutex> l(mu_);
    // operator[] creates the console when it is missing. Adding an existing number again resets
    // only its title, keys flag and cells, keeping its cursor, readability and typed text.
    Console& c = consoles_[n];
    c.title = title;
    c.takesKeys = takesKeys;
    // Even indices hold characters and odd ones attributes, so text beyond 2000 characters is
    // dropped and the remaining cells become spaces.
    for (size_t i = 0; i < c.cells.size(); i += 2) {
      c.cells[i] = i / 2 < text.size() ? static_cast<uint8_t>(text[i / 2]) : ' ';
      c.cells[i + 1] = 0x07;
    }
  }
  void Remove(uint16_t n) {
    std::lock_guard<std::mutex> l(mu_);
    consoles_.erase(n);
  }
  void SetCursor(uint16_t n, uint16_t row, uint16_t col) {
    std::lock_guard<std::mutex> l(mu_);
    // For an unknown number, operator[] creates an untitled console with all-zero cells.
    // SetReadable does the same.
    consoles_[n].geometry.cursorRow = row;
    consoles_[n].geometry.cursorCol = col;
  }
  void SetReadable(uint16_t n, bool readable) {
    std::lock_guard<std::mutex> l(mu_);
    consoles_[n].readable = readable;
  }
  // The operator switches at the machine.
  void SetActive(uint16_t n) { active_.store(n); }
  // Failure is checked after the existence test, so an unknown console still gets
  // InvalidParameter.
  void FailActivation(bool fail) { failActivation_.store(fail); }
  std::string Typed(uint16_t n) {
    std::lock_guard<std::mutex> l(mu_);
    // count is checked first so that asking about an unknown console does not create one.
    return consoles_.count(n) ? consoles_[n].typed : "";
  }
  int activations() const { return activations_.load(); }
  int releases() const { return releases_.load(); }
  int fullReads() const { return fullReads_.load(); }
  int reads() const { return reads_.load(); }

  std::vector<ConsoleInfo> List() override {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<ConsoleInfo> list;
    for (const auto& [n, c] : consoles_) list.push_back(ConsoleInfo{n, c.title});
    return list;
  }
  uint16_t Active() override { return active_.load(); }
  ApiRet Activate(uint16_t n) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      // The lock is released before the atomics are touched. Only a successful switch counts an
      // activation and moves active_.
      if (!consoles_.count(n)) return ApiRet::InvalidParameter;
    }
    if (failActivation_.load()) return ApiRet::Timeout;
    ++activations_;
    active_.store(n);
    return ApiRet::Ok;
  }
  ApiRet ReadScreen(uint16_t n, uint8_t* cells, size_t capacity, size_t* length,
                    ConsoleGeometry* geometry, bool reopen) override {
    std::lock_guard<std::mutex> l(mu_);
    *length = 0;
    // On failure *length is 0 and *geometry is left untouched.
    if (!consoles_.count(n) || !consoles_[n].readable) return ApiRet::FileNotFound;
    const Console& c = consoles_[n];
    ++reads_;
    // reads counts every successful read, fullReads only those asked to reopen.
    if (reopen) ++fullReads_;
    *geometry = c.geometry;
    *length = std::min(capacity, c.cells.size());
    std::memcpy(cells, c.cells.data(), *length);
    return ApiRet::Ok;
  }
  ApiRet Keyboard(uint16_t n, ConsoleKeyboard* keyboard) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!consoles_.count(n)) return ApiRet::FileNotFound;
    keyboard->takesKeys = consoles_[n].takesKeys;
    // Keyboard modes always come back at their default values.
    keyboard->modes = LinuxKeyModes{};
    return ApiRet::Ok;
  }
  ApiRet Type(uint16_t n, const std::string& bytes) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!consoles_.count(n)) return ApiRet::FileNotFound;
    consoles_[n].typed += bytes;
    return ApiRet::Ok;
  }
  void Release() override { ++releases_; }

 private:
  std::mutex mu_;
  std::map<uint16_t, Console> consoles_;
  // The active number starts at 1 even if no console 1 has been added.
  std::atomic<uint16_t> active_{1};
  std::atomic<bool> failActivation_{false};
  std::atomic<int> activations_{0}, releases_{0}, fullReads_{0}, reads_{0};
};

}  // namespace telmox::testing
