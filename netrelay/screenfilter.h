// SPDX-License-Identifier: MIT
// ScreenFilter: the engine's screen stream on its way to the user's terminal. It finds
// the seven-byte end-of-session record wherever read boundaries cut it, and on a UTF-8
// terminal shows the stream's CP437 characters as their Unicode equivalents while
// escape sequences pass untouched. It follows the escape sequences on every terminal, so
// the relay knows where other output may go in between. Pure: bytes in, bytes out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace telmox {

class ScreenFilter {
 public:
  explicit ScreenFilter(bool utf8Terminal) : utf8_(utf8Terminal) {}

  // Filters one chunk as read from the engine and appends what the terminal should get.
  // Returns true once the end-of-session record has been read; the record and anything
  // after it are not shown. Bytes that may begin the record are held back until the
  // next chunk tells.
  bool Feed(const uint8_t* data, size_t n, std::string& out);
  bool Feed(const std::string& chunk, std::string& out) {
    return Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), out);
  }
  bool Ended() const { return ended_; }
  // Between two escape sequences with nothing held back: other output (a print job) may
  // go to the terminal here without breaking the screen's.
  bool AtBoundary() const { return matched_ == 0 && state_ == State::Ground; }

 private:
  enum class State : uint8_t { Ground, Glyph, Esc, EscIntermediate, Csi, String, StringEsc };

  void Byte(uint8_t b, std::string& out);
  void Show(uint8_t b, std::string& out);
  void EscByte(uint8_t b);
  void Cp437(uint8_t b, std::string& out);

  bool utf8_;
  bool ended_ = false;
  size_t matched_ = 0;  // bytes of the end-of-session record seen so far
  State state_ = State::Ground;
};

}  // namespace telmox
