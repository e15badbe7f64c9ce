// SPDX-License-Identifier: MIT
// AnsiEncoder: turns screen cells, cursor moves, colour changes, scrolls and clears into
// the byte stream of the remote terminal, using the strings of TerminalParams. It keeps
// where the remote cursor is and which attribute the remote writes with, so each is sent
// only when it changes. Bytes collect in an 8192-byte buffer handed to ScreenOutput.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/termparams.h"

namespace telmox {

// Where screen output goes: the link, in the engine.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  // Takes the assembled bytes (the link's FlushOutput); the buffer is reused after the call.
  virtual void Flush(const uint8_t* data, size_t count) = 0;
  // Writes head then body synchronously under one ownership of the link's write lock, so
  // nothing can fall between them (binary screen packets, the anti-block byte).
  virtual void WritePacket(const uint8_t* head, size_t headCount, const uint8_t* body,
                           size_t bodyCount) = 0;
};

inline constexpr size_t kOutBufferSize = 8192;
inline constexpr uint16_t kNoPosition = 0xFFFF;

class AnsiEncoder {
 public:
  // chunkLimit is clamped to 1..8192.
  AnsiEncoder(const TerminalParams& params, ScreenOutput& out, size_t chunkLimit);

  // Appends bytes, handing a full buffer (chunkLimit bytes) to the output as often as needed.
  void EmitBytes(const uint8_t* bytes, size_t n);
  // Positions the remote cursor (0-based); sends nothing when it is already there.
  void MoveCursor(uint16_t row, uint16_t col);
  // Sends the colour sequence of a PC attribute (nothing when ansiColours is 0).
  void SetAttribute(uint8_t attr);
  // The 7-bit stand-in for a character: a blank when invisible or not in the table.
  static uint8_t ConvertChar(uint8_t c, uint8_t attr);
  // Sends the cell at byte position p of image (rowBytes per row, compareLen bytes
  // compared) and returns the next position. With compress, a blank may start a
  // clear-to-end-of-line or a tab; `shown` is what the remote terminal shows (the shadow
  // image): a tab only moves the cursor, so it is used only over cells already blank there.
  size_t EmitCell(const uint8_t* image, size_t p, bool compress, size_t rowBytes,
                  size_t compareLen, const uint8_t* shown = nullptr);
  // Scrolls the remote screen up k lines and clears the k new bottom lines.
  void EmitScroll(uint16_t k, uint16_t rows);
  // Inserts (insert true) or deletes k characters at the remote cursor with the
  // terminal's insert- or delete-character string, k times; the cursor stays.
  void EmitCharShift(bool insert, uint16_t k);
  // Clears the remote screen in the colour of attr.
  void EmitClear(uint8_t attr);
  // Hands what is buffered to the output (nothing when empty).
  void FlushOutput();

  // The remote cursor becomes unknown: the next MoveCursor always sends.
  void ForgetCursor() { remoteRow_ = remoteCol_ = kNoPosition; }
  void SetRemoteCursor(uint16_t row, uint16_t col) { remoteRow_ = row; remoteCol_ = col; }

  uint16_t remoteRow() const { return remoteRow_; }
  uint16_t remoteCol() const { return remoteCol_; }
  uint8_t currentAttr() const { return currentAttr_; }
  size_t moveCost() const { return moveCost_; }
  size_t outCount() const { return outCount_; }
  const TerminalParams& params() const { return params_; }

 private:
  void Emit(const TerminalString& s) { EmitBytes(s.Data(), s.Size()); }
  void EmitByte(uint8_t b) { EmitBytes(&b, 1); }
  void EmitNumber(uint16_t v);
  // The one byte a cell's character is sent as, or -1 when it is sent as two bytes.
  int SentAs(uint8_t c, uint8_t attr) const;
  bool TabPossible(const uint8_t* image, size_t p, size_t rowBytes, size_t compareLen,
                   const uint8_t* shown, uint8_t attr, size_t* step) const;

  const TerminalParams params_;
  ScreenOutput& out_;
  size_t chunkLimit_;
  size_t moveCost_;
  uint8_t outBuffer_[kOutBufferSize];
  size_t outCount_ = 0;
  uint16_t remoteRow_ = kNoPosition;
  uint16_t remoteCol_ = kNoPosition;
  uint8_t currentAttr_ = 0;
};

}  // namespace telmox
