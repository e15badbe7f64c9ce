// SPDX-License-Identifier: MIT
#include "engine/ansi.h"

#include <algorithm>
#include <cstring>

#include "common/cp437.h"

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
                4) {
  uint8_t bytes[kMaxCellBytes];
  for (size_t c = 0; c < 256; ++c) {
    charBytes_[c] = static_cast<uint8_t>(CellBytes(static_cast<uint8_t>(c), 0x07, bytes));
  }
}

void AnsiEncoder::EmitBytes(const uint8_t* bytes, size_t n) {
  emitted_ += n;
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

void AnsiEncoder::EmitNumber(uint16_t v, bool pad) {
  uint8_t digits[5];
  size_t n = 0;
  do {
    digits[n++] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (pad && params_.zeroPad != 0) {
    for (size_t i = n; i < params_.minDigits; ++i) EmitByte('0');
  }
  while (n > 0) EmitByte(digits[--n]);
}

void AnsiEncoder::EmitRepeated(uint8_t b, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) EmitByte(b);
}

void AnsiEncoder::EmitAbsolute(uint16_t row, uint16_t col) {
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

void AnsiEncoder::EmitRelative(const TerminalString& s, uint16_t n) {
  if (n > 1 && moves_.Counted(s)) {
    EmitBytes(s.Data(), s.Size() - 1);
    EmitNumber(n, false);
    EmitBytes(s.Data() + s.Size() - 1, 1);
    return;
  }
  for (uint16_t i = 0; i < n; ++i) Emit(s);
}

bool AnsiEncoder::SameLook(uint8_t c1, uint8_t a1, uint8_t c2, uint8_t a2) const {
  if (c1 == c2 && a1 == a2) return true;
  // Two blanks of one background, whatever their other colours.
  return ((a1 ^ a2) & 0x70) == 0 && params_.ansiColours != 0 && SentAs(c1, a1) == kBlank &&
         SentAs(c2, a2) == kBlank;
}

bool AnsiEncoder::LooksBlank(uint8_t c, uint8_t attr) const {
  // A blank shows only its background: it is written in any colour with that background.
  return ((attr ^ currentAttr_) & 0x70) == 0 && attrKnown_ && params_.ansiColours != 0 &&
         SentAs(c, attr) == kBlank;
}

size_t AnsiEncoder::ResendCost(const uint8_t* row, uint16_t from, uint16_t to,
                               size_t limit) const {
  if (row == nullptr || to <= from || static_cast<size_t>(to - from) > limit) return kNoCost;
  size_t cost = 0;
  for (size_t q = 2u * from; q < 2u * to; q += 2) {
    // Another colour would need a colour change; a control character sent as it is may
    // move the cursor, an escaped one is left to the walk, a DEL shows nothing.
    const bool control = row[q] < 0x20 && params_.controlChars != 2;
    if ((row[q + 1] != currentAttr_ && !LooksBlank(row[q], row[q + 1])) || control ||
        SentAs(row[q], row[q + 1]) == 0x7F) {
      return kNoCost;
    }
    cost += charBytes_[row[q]];
    if (cost > limit) return kNoCost;
  }
  return cost;
}

void AnsiEncoder::MoveCursor(uint16_t row, uint16_t col, const uint8_t* shownRow) {
  if (row == remoteRow_ && col == remoteCol_) return;
  // Sending cells again is worth a look only where the remote is known to show them and
  // when it is cheaper than the cursor-position string.
  const bool resendable = attrKnown_ && shownRow != nullptr && col < cols_ && remoteCol_ < cols_;
  const size_t limit = resendable ? moves_.AbsoluteCost(row, col) : 0;
  const MovePlan plan = moves_.Plan(
      remoteRow_, remoteCol_, row, col, rows_, cols_,
      resendable && remoteCol_ < col ? ResendCost(shownRow, remoteCol_, col, limit) : kNoCost,
      resendable && col < remoteCol_ ? ResendCost(shownRow, 0, col, limit) : kNoCost);
  uint16_t fromCol = remoteCol_;
  for (const MovePlan::Part& part : plan.parts) {
    switch (part.step) {
      case MoveStep::None: break;
      case MoveStep::Absolute: EmitAbsolute(row, col); break;
      case MoveStep::Home: Emit(params_.cursorHome); break;
      case MoveStep::CarriageReturn:
        EmitByte('\r');
        fromCol = 0;
        break;
      case MoveStep::LineFeed: EmitRepeated('\n', part.count); break;
      case MoveStep::Backspace: EmitRepeated('\b', part.count); break;
      case MoveStep::Up: EmitRelative(params_.cursorUp, part.count); break;
      case MoveStep::Down: EmitRelative(params_.cursorDown, part.count); break;
      case MoveStep::Right: EmitRelative(params_.cursorRight, part.count); break;
      case MoveStep::Left: EmitRelative(params_.cursorLeft, part.count); break;
      case MoveStep::Resend:
        for (size_t q = 2u * fromCol; q < 2u * col; q += 2) {
          uint8_t bytes[kMaxCellBytes];
          EmitBytes(bytes, CellBytes(shownRow[q], shownRow[q + 1], bytes));
        }
        break;
    }
  }
  remoteRow_ = row;
  remoteCol_ = col;
}

size_t AnsiEncoder::AttributeBytes(uint8_t attr, uint8_t* seq) const {
  const bool full = !attrKnown_ || params_.colourChanges == 0 ||
                    // Blink or intensity going off: only a reset turns them off.
                    (currentAttr_ & ~attr & 0x88) != 0;
  const uint8_t change = full ? 0xFF : static_cast<uint8_t>(currentAttr_ ^ attr);
  if (change == 0) return 0;
  size_t n = 0;
  seq[n++] = 0x1B;
  seq[n++] = '[';
  if (full) {
    seq[n++] = '0';
    seq[n++] = ';';
  }
  if (attr & change & 0x80) {
    seq[n++] = '5';
    seq[n++] = ';';
  }
  if (change & 0x70) {
    seq[n++] = '4';
    seq[n++] = static_cast<uint8_t>(kAnsiDigit[(attr >> 4) & 7]);
    seq[n++] = ';';
  }
  if (attr & change & 0x08) {
    seq[n++] = '1';
    seq[n++] = ';';
  }
  if (change & 0x07) {
    seq[n++] = '3';
    seq[n++] = static_cast<uint8_t>(kAnsiDigit[attr & 7]);
    seq[n++] = ';';
  }
  seq[n - 1] = 'm';  // in place of the last separator
  return n;
}

size_t AnsiEncoder::AttributeCost(uint8_t attr) const {
  if (params_.ansiColours == 0) return 0;
  uint8_t seq[16];
  return AttributeBytes(attr, seq);
}

void AnsiEncoder::SetAttribute(uint8_t attr) {
  uint8_t seq[16];
  const size_t n = params_.ansiColours != 0 ? AttributeBytes(attr, seq) : 0;
  currentAttr_ = attr;
  attrKnown_ = true;
  EmitBytes(seq, n);
}

uint8_t AnsiEncoder::ConvertChar(uint8_t c, uint8_t attr) {
  if ((attr & 7) == ((attr >> 4) & 7) && (attr & 0x08) == 0) return kBlank;
  if (c == 0xFE) return '.';
  if (c >= 0x80 && c < 0xE0) return static_cast<uint8_t>(kReplacement[c - 0x80]);
  return kBlank;
}

size_t AnsiEncoder::CellBytes(uint8_t c, uint8_t attr, uint8_t* out) const {
  if (params_.highChars != 0 && c > 0x7E) {
    out[0] = ConvertChar(c, attr);
    return 1;
  }
  if (c < 0x20) {
    if (params_.controlChars == 1) {
      out[0] = 0x02;
      out[1] = static_cast<uint8_t>(c + 0x20);
      return 2;
    }
    if (params_.controlChars != 2) {
      out[0] = c;
      return 1;
    }
    // Converted: a blank, or for a UTF-8 terminal the glyph the PC shows.
    if (params_.utf8 == 0 || c == 0) {
      out[0] = ConvertChar(c, attr);
      return 1;
    }
  } else if (c < 0x7F || params_.utf8 == 0) {
    out[0] = c;
    return 1;
  }
  return Cp437ToUtf8(c, reinterpret_cast<char*>(out));
}

int AnsiEncoder::SentAs(uint8_t c, uint8_t attr) const {
  if (c >= 0x20 && c < 0x7F) return c;
  uint8_t bytes[kMaxCellBytes];
  return CellBytes(c, attr, bytes) == 1 ? bytes[0] : -1;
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

void AnsiEncoder::EmitClearToEol() {
  Emit(params_.clearToEol);
  // The bottom row's clear reaches the cell never written.
  if (rows_ != 0 && remoteRow_ == rows_ - 1 && remoteCol_ < cols_) {
    cornerChar_ = kBlank;
    cornerAttr_ = currentAttr_;
    cornerKnown_ = true;
  }
}

size_t AnsiEncoder::EmitCell(const uint8_t* image, size_t p, bool compress, size_t rowBytes,
                             size_t compareLen, const uint8_t* shown, uint16_t screenRow) {
  // At a row's start, and after anything that left the cursor unknown, it is placed.
  if (p % rowBytes == 0 || remoteRow_ == kNoPosition) {
    MoveCursor(screenRow != kNoPosition ? screenRow : static_cast<uint16_t>(p / rowBytes),
               static_cast<uint16_t>(p % rowBytes / 2));
  }
  const uint8_t a = image[p + 1];
  const uint8_t c = image[p];
  if (a != currentAttr_ && !LooksBlank(c, a)) SetAttribute(a);
  if (c < 0x20 && params_.controlChars != 1 && params_.controlChars != 2) {
    // Sent as it is, a control character may move the cursor anywhere (or scroll):
    // where it is and what the bottom-right cell shows are no longer known.
    EmitByte(c);
    ForgetCursor();
    cornerKnown_ = false;
    return p + 2;
  }
  if (compress && c == kBlank) {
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
      // Unless the blank and the few changed cells after it are cheaper to send.
      if (allBlank && shown != nullptr) {
        size_t last = std::min(p + r, compareLen);
        while (last > p &&
               SameLook(image[last - 2], image[last - 1], shown[last - 2], shown[last - 1])) {
          last -= 2;
        }
        allBlank = (last - p) / 2 >= params_.clearToEol.Size();
      }
      if (allBlank) {
        EmitClearToEol();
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
    uint8_t bytes[kMaxCellBytes];
    EmitBytes(bytes, CellBytes(c, a, bytes));
  }
  remoteCol_ = static_cast<uint16_t>(remoteCol_ + 1);
  return p + 2;
}

void AnsiEncoder::EmitScroll(uint16_t k, uint16_t rows) {
  const uint16_t bottom = static_cast<uint16_t>(rows > 0 ? rows - 1 : 0);
  // To the bottom row: the cursor-to-bottom string, or a cheaper move down from a
  // place that is known (nothing when already there).
  if (remoteRow_ == kNoPosition || remoteCol_ >= cols_ ||
      MoveCost(bottom, remoteCol_) >= params_.cursorToBottom.Size()) {
    Emit(params_.cursorToBottom);
    // The cursor is now on the bottom row, its column unchanged.
    if (remoteRow_ != kNoPosition) remoteRow_ = bottom;
  } else {
    MoveCursor(bottom, remoteCol_);
  }
  for (uint16_t i = 0; i < k; ++i) Emit(params_.scrollString);
  // A line feed keeps the column; another scroll string may not.
  if (params_.scrollString.Size() != 1 || params_.scrollString.text[0] != '\n') ForgetCursor();
  if (params_.scrollFills != 0) {
    cornerChar_ = kBlank;
    cornerAttr_ = currentAttr_;
    cornerKnown_ = true;
    return;
  }
  for (uint32_t row = rows >= k ? rows - k : 0; row < rows; ++row) {
    MoveCursor(static_cast<uint16_t>(row), 0);
    EmitClearToEol();
  }
}

void AnsiEncoder::EmitCharShift(bool insert, uint16_t k) {
  const TerminalString& s = insert ? params_.insertChar : params_.deleteChar;
  for (uint16_t i = 0; i < k; ++i) Emit(s);
  // On the bottom row the shift moves another cell into the corner, or blanks it.
  if (k != 0 && (rows_ == 0 || remoteRow_ == kNoPosition || remoteRow_ == rows_ - 1)) {
    cornerKnown_ = false;
  }
}

void AnsiEncoder::EmitClear(uint8_t attr, bool fullColour) {
  if (fullColour) attrKnown_ = false;
  SetAttribute(attr);
  EmitBytes(params_.clearScreen.Data(), params_.ClearScreenSize());
  // Some terminals home the cursor on a clear, others leave it: it is unknown now.
  ForgetCursor();
  cornerChar_ = kBlank;
  cornerAttr_ = attr;
  cornerKnown_ = true;
}

}  // namespace telmox
