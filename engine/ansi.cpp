// SPDX-License-Identifier: MIT
#include "engine/ansi.h"

#include <algorithm>
#include <cstring>

namespace telmox {
namespace {

// PC colour number (bit 0 blue, bit 2 red) to the ANSI colour digit (bit 0 red, bit 2 blue).
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// 7-bit look-alikes of 0x80-0xDF; everything else becomes a blank, 0xFE a dot.
constexpr char kReplacement[0x60 + 1] =
    "CueaaaaceeeiiiAA"    // 0x80
    "EaAooouuyOUc    "    // 0x90
    "aiounN        <>"    // 0xA0
    "%*#!++++++!+++++"    // 0xB0
    "++++-++++++++=++"    // 0xC0
    "+++++++++++#*  \"";  // 0xD0

constexpr uint8_t kBlank = 0x20;

}  // namespace

AnsiEncoder::AnsiEncoder(const TerminalParams& params, ScreenOutput& out, size_t chunkLimit)
    : params_(params),
      out_(out),
      chunkLimit_(std::clamp<size_t>(chunkLimit, 1, kOutBufferSize)),
      moveCost_(2 * (params.cursorPrefix.Size() + params.cursorSeparator.Size() +
                     params.cursorSuffix.Size()) +
                4) {}

void AnsiEncoder::EmitBytes(const uint8_t* bytes, size_t n) {
  while (outCount_ + n > chunkLimit_) {
    size_t part = chunkLimit_ - outCount_;
    std::memcpy(outBuffer_ + outCount_, bytes, part);
    outCount_ = chunkLimit_;
    FlushOutput();
    bytes += part;
    n -= part;
  }
  std::memcpy(outBuffer_ + outCount_, bytes, n);
  outCount_ += n;
}

void AnsiEncoder::FlushOutput() {
  if (outCount_ == 0) return;
  out_.Flush(outBuffer_, outCount_);
  outCount_ = 0;
}

void AnsiEncoder::EmitNumber(uint16_t v) {
  uint8_t digits[5];
  size_t n = 0;
  do {
    digits[n++] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (params_.zeroPad != 0) {
    for (size_t i = n; i < params_.minDigits; ++i) EmitByte('0');
  }
  while (n > 0) EmitByte(digits[--n]);
}

void AnsiEncoder::MoveCursor(uint16_t row, uint16_t col) {
  if (row == remoteRow_ && col == remoteCol_) return;
  remoteRow_ = row;
  remoteCol_ = col;
  Emit(params_.cursorPrefix);
  uint16_t a = static_cast<uint16_t>(row + params_.rowOffset);
  uint16_t b = static_cast<uint16_t>(col + params_.columnOffset);
  if (params_.columnFirst != 0) std::swap(a, b);
  if (params_.binaryCoordinates != 0) {
    EmitByte(static_cast<uint8_t>(std::min<uint16_t>(a, 255)));
    Emit(params_.cursorSeparator);
    EmitByte(static_cast<uint8_t>(std::min<uint16_t>(b, 255)));
  } else {
    EmitNumber(a);
    Emit(params_.cursorSeparator);
    EmitNumber(b);
  }
  Emit(params_.cursorSuffix);
}

void AnsiEncoder::SetAttribute(uint8_t attr) {
  if (params_.ansiColours == 0) return;
  uint8_t seq[16] = {0x1B, '[', '0', ';'};
  size_t n = 4;
  if (attr & 0x80) {
    seq[n++] = '5';
    seq[n++] = ';';
  }
  seq[n++] = '4';
  seq[n++] = static_cast<uint8_t>(kAnsiDigit[(attr >> 4) & 7]);
  seq[n++] = ';';
  if (attr & 0x08) {
    seq[n++] = '1';
    seq[n++] = ';';
  }
  seq[n++] = '3';
  seq[n++] = static_cast<uint8_t>(kAnsiDigit[attr & 7]);
  seq[n++] = 'm';
  EmitBytes(seq, n);
}

uint8_t AnsiEncoder::ConvertChar(uint8_t c, uint8_t attr) {
  if ((attr & 7) == ((attr >> 4) & 7) && (attr & 0x08) == 0) return kBlank;
  if (c == 0xFE) return '.';
  if (c >= 0x80 && c < 0xE0) return static_cast<uint8_t>(kReplacement[c - 0x80]);
  return kBlank;
}

int AnsiEncoder::SentAs(uint8_t c, uint8_t attr) const {
  if (params_.highChars != 0 && c > 0x7E) return ConvertChar(c, attr);
  if (c < 0x20) {
    if (params_.controlChars == 2) return ConvertChar(c, attr);
    if (params_.controlChars == 1) return -1;
  }
  return c;
}

bool AnsiEncoder::TabPossible(const uint8_t* image, size_t p, size_t rowBytes,
                              size_t compareLen, const uint8_t* shown, uint8_t attr,
                              size_t* step) const {
  size_t width = params_.tabWidth & ~size_t{1};
  if (width == 0 || shown == nullptr) return false;
  size_t o = p % rowBytes;
  size_t s = width - (o % width);
  if (!(o + s < rowBytes || (o + s == rowBytes && p + s <= compareLen))) return false;
  for (size_t q = p; q < p + s; q += 2) {
    if (image[q] != kBlank || image[q + 1] != attr) return false;
    // The tab writes nothing: the remote must already show these cells as such blanks.
    if (shown[q + 1] != attr || SentAs(shown[q], shown[q + 1]) != kBlank) return false;
  }
  *step = s;
  return true;
}

size_t AnsiEncoder::EmitCell(const uint8_t* image, size_t p, bool compress, size_t rowBytes,
                             size_t compareLen, const uint8_t* shown) {
  if (p % rowBytes == 0) MoveCursor(static_cast<uint16_t>(p / rowBytes), 0);
  const uint8_t a = image[p + 1];
  if (a != currentAttr_) {
    currentAttr_ = a;
    SetAttribute(a);
  }
  const uint8_t c = image[p];
  if (params_.highChars != 0 && c > 0x7E) {
    EmitByte(ConvertChar(c, a));
  } else if (c < 0x20) {
    if (params_.controlChars == 2) {
      EmitByte(ConvertChar(c, a));
    } else if (params_.controlChars == 1) {
      const uint8_t escaped[2] = {0x02, static_cast<uint8_t>(c + 0x20)};
      EmitBytes(escaped, 2);
    } else {
      EmitByte(c);
    }
  } else if (compress && c == kBlank) {
    const size_t o = p % rowBytes;
    const size_t r = rowBytes - o;
    if (r > 5) {
      bool allBlank = true;
      for (size_t q = p; q < p + r; q += 2) {
        if (image[q] != kBlank || image[q + 1] != a) {
          allBlank = false;
          break;
        }
      }
      if (allBlank) {
        Emit(params_.clearToEol);
        return p + r;
      }
    } else {
      size_t s = 0;
      if (TabPossible(image, p, rowBytes, compareLen, shown, a, &s)) {
        EmitByte(0x09);
        remoteCol_ = static_cast<uint16_t>(remoteCol_ + s / 2);
        return p + s;
      }
    }
    EmitByte(c);
  } else {
    EmitByte(c);
  }
  remoteCol_ = static_cast<uint16_t>(remoteCol_ + 1);
  return p + 2;
}

void AnsiEncoder::EmitScroll(uint16_t k, uint16_t rows) {
  Emit(params_.cursorToBottom);
  for (uint16_t i = 0; i < k; ++i) Emit(params_.scrollString);
  // The cursor is now on the bottom row, its column unchanged.
  if (remoteRow_ != kNoPosition && rows > 0) remoteRow_ = static_cast<uint16_t>(rows - 1);
  for (uint32_t row = rows >= k ? rows - k : 0; row < rows; ++row) {
    MoveCursor(static_cast<uint16_t>(row), 0);
    Emit(params_.clearToEol);
  }
}

void AnsiEncoder::EmitCharShift(bool insert, uint16_t k) {
  const TerminalString& s = insert ? params_.insertChar : params_.deleteChar;
  for (uint16_t i = 0; i < k; ++i) Emit(s);
}

void AnsiEncoder::EmitClear(uint8_t attr) {
  currentAttr_ = attr;
  SetAttribute(attr);
  EmitBytes(params_.clearScreen.Data(), params_.ClearScreenSize());
  // Some terminals home the cursor on a clear, others leave it: it is unknown now.
  ForgetCursor();
}

}  // namespace telmox
