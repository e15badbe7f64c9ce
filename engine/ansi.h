// SPDX-License-Identifier: MIT
// AnsiEncoder: turns screen cells, cursor moves, colour changes, scrolls and clears into
// the byte stream of the remote terminal, using the strings of TerminalParams. It keeps
// where the remote cursor is and which attribute the remote writes with, and sends the
// cheapest move and colour change the description allows, nothing when there is no
// change. Bytes collect in an 8192-byte buffer handed to ScreenOutput.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/cursormove.h"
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
  // The remote screen's size: moves that depend on knowing the cursor are used only
  // within it, LF never on its bottom row. Until it is set, every move is absolute.
  void SetScreenSize(uint16_t rows, uint16_t cols) { rows_ = rows; cols_ = cols; }
  // Positions the remote cursor (0-based) by the cheapest way the description has;
  // sends nothing when it is already there. shownRow, when given, is what the remote
  // shows on the target row (cells from column 0): unchanged cells between the cursor
  // and the target may then be sent again instead of a move.
  void MoveCursor(uint16_t row, uint16_t col, const uint8_t* shownRow = nullptr);
  // Makes attr the attribute the remote writes with: its full colour sequence, or with
  // colourChanges only the parts that differ from the current one (nothing when ansiColours
  // is 0, or when nothing differs).
  void SetAttribute(uint8_t attr);
  // The 7-bit stand-in for a character: a blank when invisible or not in the table.
  static uint8_t ConvertChar(uint8_t c, uint8_t attr);
  // Sends the cell at byte position p of image (rowBytes per row, compareLen bytes
  // compared) and returns the next position. A blank keeps the current colour when that
  // has its background. With compress, a blank may start a clear-to-end-of-line or a tab;
  // `shown` is what the remote terminal shows (the shadow image): a tab only moves the
  // cursor, so it is used only over cells already blank there, and the clear only when
  // sending the changed cells up to the row's end would cost more. screenRow: the remote
  // row the image's row is on, when not its own (a row written while it is the bottom
  // one of a scroll).
  size_t EmitCell(const uint8_t* image, size_t p, bool compress, size_t rowBytes,
                  size_t compareLen, const uint8_t* shown = nullptr,
                  uint16_t screenRow = kNoPosition);
  // Scrolls the remote screen up k lines, the new lines blank in the current colour
  // (cleared with clear-to-end-of-line unless the description says scrolling does that).
  void EmitScroll(uint16_t k, uint16_t rows);
  // Inserts (insert true) or deletes k characters at the remote cursor with the
  // terminal's insert- or delete-character string, k times; the cursor stays.
  void EmitCharShift(bool insert, uint16_t k);
  // Clears the remote screen in the colour of attr: with fullColour its whole colour
  // sequence is sent even when the remote already writes with it (a full redraw trusts
  // nothing about the remote), otherwise only the change.
  void EmitClear(uint8_t attr, bool fullColour = true);
  // Hands what is buffered to the output (nothing when empty).
  void FlushOutput();

  // The remote cursor becomes unknown: the next MoveCursor is absolute.
  void ForgetCursor() { remoteRow_ = remoteCol_ = kNoPosition; }
  void SetRemoteCursor(uint16_t row, uint16_t col) { remoteRow_ = row; remoteCol_ = col; }
  // What the remote shows in the bottom-right cell, which is never written: false when
  // not known (insert and delete character on the bottom row, raw control characters).
  bool CornerShown(uint8_t* ch, uint8_t* attr) const {
    *ch = cornerChar_;
    *attr = cornerAttr_;
    return cornerKnown_;
  }
  // Bytes of the cheapest move from the remote cursor to (row, col), not counting
  // re-sent cells.
  size_t MoveCost(uint16_t row, uint16_t col) const {
    return moves_.Plan(remoteRow_, remoteCol_, row, col, rows_, cols_, kNoCost).cost;
  }
  // Whether two cells look the same on the remote terminal: equal, or both sent as blanks
  // with the same background (a blank shows only its background).
  bool SameLook(uint8_t c1, uint8_t a1, uint8_t c2, uint8_t a2) const;
  // Bytes of the colour change to attr.
  size_t AttributeCost(uint8_t attr) const;
  // Bytes a cell's character is sent as: 1, 2 for an escaped control character, up to
  // 3 for a UTF-8 terminal.
  size_t CharBytes(uint8_t c) const { return charBytes_[c]; }

  uint16_t remoteRow() const { return remoteRow_; }
  uint16_t remoteCol() const { return remoteCol_; }
  uint8_t currentAttr() const { return currentAttr_; }
  size_t moveCost() const { return moveCost_; }
  size_t outCount() const { return outCount_; }
  // Bytes emitted since the encoder was made.
  uint64_t emitted() const { return emitted_; }
  const TerminalParams& params() const { return params_; }

 private:
  void Emit(const TerminalString& s) { EmitBytes(s.Data(), s.Size()); }
  void EmitByte(uint8_t b) { EmitBytes(&b, 1); }
  void EmitRepeated(uint8_t b, uint16_t n);
  void EmitNumber(uint16_t v, bool pad = true);
  void EmitAbsolute(uint16_t row, uint16_t col);
  void EmitRelative(const TerminalString& s, uint16_t n);
  void EmitClearToEol();
  // The colour sequence from the current attribute to attr into seq (at least 16
  // bytes); returns its length.
  size_t AttributeBytes(uint8_t attr, uint8_t* seq) const;
  // Whether the cell, sent as a blank, shows the same in the current colour.
  bool LooksBlank(uint8_t c, uint8_t attr) const;
  // The bytes a cell's character is sent as, into out (kMaxCellBytes): one byte, the
  // escaped control character (0x02, c + 0x20), or for a UTF-8 terminal the UTF-8 of
  // the character's code page 437 glyph; a control character sent as it is, as itself.
  static constexpr size_t kMaxCellBytes = 4;
  size_t CellBytes(uint8_t c, uint8_t attr, uint8_t* out) const;
  // The one byte a cell's character is sent as, or -1 when it is sent as more.
  int SentAs(uint8_t c, uint8_t attr) const;
  // Bytes of sending the cells of row from column `from` up to `to` again, or kNoCost
  // when one of them cannot be (another attribute, a control character) or when they
  // are more than limit.
  size_t ResendCost(const uint8_t* row, uint16_t from, uint16_t to, size_t limit) const;
  bool TabPossible(const uint8_t* image, size_t p, size_t rowBytes, size_t compareLen,
                   const uint8_t* shown, uint8_t attr, size_t* step) const;

  const TerminalParams params_;
  const CursorMoves moves_{params_};
  ScreenOutput& out_;
  size_t chunkLimit_;
  size_t moveCost_;
  uint8_t charBytes_[256] = {};  // CellBytes of each character (the same in any colour)
  uint8_t outBuffer_[kOutBufferSize];
  size_t outCount_ = 0;
  uint64_t emitted_ = 0;
  uint16_t rows_ = 0;
  uint16_t cols_ = 0;
  uint16_t remoteRow_ = kNoPosition;
  uint16_t remoteCol_ = kNoPosition;
  uint8_t currentAttr_ = 0;
  bool attrKnown_ = false;  // the remote's attribute is currentAttr_ (a colour was sent)
  uint8_t cornerChar_ = ' ';
  uint8_t cornerAttr_ = 0;
  bool cornerKnown_ = false;
};

}  // namespace telmox
