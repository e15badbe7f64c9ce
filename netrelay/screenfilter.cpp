// SPDX-License-Identifier: MIT
#include "netrelay/screenfilter.h"

#include "common/cp437.h"
#include "common/screenpacket.h"

namespace telmox {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;
// With escaped control characters the encoder sends a screen character below 0x20 as
// this byte followed by the character plus 0x20.
constexpr uint8_t kGlyphPrefix = 0x02;

}  // namespace

bool ScreenFilter::Feed(const uint8_t* data, size_t n, std::string& out) {
  for (size_t i = 0; i < n && !ended_; ++i) Byte(data[i], out);
  return ended_;
}

void ScreenFilter::Byte(uint8_t b, std::string& out) {
  if (b == kEndOfSession[matched_]) {
    if (++matched_ == sizeof kEndOfSession) ended_ = true;
    return;
  }
  if (matched_ == 0) return Show(b, out);
  // The held bytes were not the record after all: show the first and look at the rest
  // again, since the record could start inside them.
  const size_t held = matched_;
  matched_ = 0;
  Show(kEndOfSession[0], out);
  for (size_t i = 1; i < held; ++i) Byte(kEndOfSession[i], out);
  Byte(b, out);
}

void ScreenFilter::Cp437(uint8_t b, std::string& out) {
  char buf[4];
  out.append(buf, Cp437ToUtf8(b, buf));
}

// Outside escape sequences the engine sends screen characters: ASCII, CP437 bytes from
// 0x7F up, and (escaped) the PC glyphs of 0x01-0x1F. Control bytes it sends on its own
// account (ESC, LF to scroll, TAB, NUL to keep the link busy) pass as they are, and so
// does every byte of an escape sequence, binary cursor coordinates included.
void ScreenFilter::Show(uint8_t b, std::string& out) {
  switch (state_) {
    case State::Ground:
      if (b == kEsc) {
        out += static_cast<char>(b);
        state_ = State::Esc;
      } else if (!utf8_) {
        out += static_cast<char>(b);  // a PC-character terminal gets the bytes as they are
      } else if (b == kGlyphPrefix) {
        state_ = State::Glyph;
      } else if (b >= 0x7F) {
        Cp437(b, out);
      } else {
        out += static_cast<char>(b);
      }
      return;
    case State::Glyph:
      state_ = State::Ground;
      if (b >= 0x20 && b < 0x40) return Cp437(static_cast<uint8_t>(b - 0x20), out);
      out += static_cast<char>(kGlyphPrefix);  // not an escaped glyph after all
      return Show(b, out);
    case State::Esc:
      out += static_cast<char>(b);
      return EscByte(b);
    case State::EscIntermediate:
      out += static_cast<char>(b);
      if (b == kEsc) state_ = State::Esc;
      else if (b == kCan || b == kSub || (b >= 0x30 && b <= 0x7E)) state_ = State::Ground;
      return;
    case State::Csi:
      out += static_cast<char>(b);
      if (b == kEsc) state_ = State::Esc;
      else if (b == kCan || b == kSub || (b >= 0x40 && b <= 0x7E)) state_ = State::Ground;
      return;
    case State::String:
      out += static_cast<char>(b);
      if (b == kBel) state_ = State::Ground;
      else if (b == kEsc) state_ = State::StringEsc;
      return;
    case State::StringEsc:
      out += static_cast<char>(b);
      if (b == '\\') state_ = State::Ground;
      else EscByte(b);  // the string ended without its terminator
      return;
  }
}

// The byte after ESC (already written).
void ScreenFilter::EscByte(uint8_t b) {
  if (b == '[') state_ = State::Csi;
  else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') state_ = State::String;
  else if (b >= 0x20 && b <= 0x2F) state_ = State::EscIntermediate;
  else if (b == kEsc) state_ = State::Esc;
  else state_ = State::Ground;
}

}  // namespace telmox
