// SPDX-License-Identifier: MIT
// What the fuzz targets share: FUZZ_CHECK, which reports a broken property with its file
// and line and aborts (the fuzzer keeps the input that did it), and FuzzInput, which
// takes option bytes off the front of an input and hands out the rest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace telmox::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ == size_; }
  size_t Left() const { return size_ - pos_; }
  // The next byte; 0 once the input is used up.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to n of the next bytes.
  std::string_view Take(size_t n) {
    const size_t k = n < Left() ? n : Left();
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return s;
  }
  std::string_view Rest() { return Take(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small deterministic generator for choices derived from an input (piece sizes, time
// steps), so a saved input always replays the same way.
class Steps {
 public:
  explicit Steps(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  uint32_t Next(uint32_t bound) {
    s_ = s_ * 1103515245u + 12345u;
    return bound == 0 ? 0 : (s_ >> 8) % bound;
  }

 private:
  uint32_t s_;
};

}  // namespace telmox::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
