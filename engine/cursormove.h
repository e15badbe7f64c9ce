// SPDX-License-Identifier: MIT
// CursorMoves: the ways a terminal description offers to take the remote cursor from one
// cell to another, what each costs in bytes, and the cheapest of them: nothing, CR, LF,
// BS, the relative moves and home where the description has them, re-sending the cells
// in between (when the caller says what that costs), or the cursor-position string.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/termparams.h"

namespace telmox {

inline constexpr size_t kNoCost = SIZE_MAX;

// One part of a move.
enum class MoveStep : uint8_t {
  None,
  Absolute,  // the cursor-position string
  Home,      // cursorHome
  CarriageReturn,
  LineFeed,  // count times
  Backspace,  // count times
  Up,
  Down,
  Right,
  Left,
  Resend,  // the cells from the column reached so far (0 after a CR) up to the target,
           // sent again
};

// A move as sent: up to three steps in order (a carriage return, a vertical step, a
// horizontal step), and its cost in bytes.
struct MovePlan {
  struct Part {
    MoveStep step = MoveStep::None;
    uint16_t count = 0;
  };
  Part parts[3];
  size_t cost = 0;
};

class CursorMoves {
 public:
  explicit CursorMoves(const TerminalParams& params) : p_(params) {}

  // Bytes of the cursor-position string for a 0-based row and column.
  size_t AbsoluteCost(uint16_t row, uint16_t col) const;
  // Bytes of a relative move by n (n > 0) with string s; kNoCost when s is empty.
  size_t RelativeCost(const TerminalString& s, uint16_t n) const;

  // The cheapest move from (fromRow, fromCol) to (row, col) on a screen of rows x cols
  // cells. The start is unknown when it lies outside the screen (kNoPosition, or the
  // column past the last one, where a terminal that has just written the last cell of
  // a row may be waiting to wrap or may already have wrapped): then only the
  // cursor-position string and home, which do not depend on it, are used. LF is never
  // sent on the bottom row, so it never scrolls. resendCost: bytes of re-sending the
  // cells of the target row from fromCol up to col; resendFromStart: from column 0 up
  // to col, after a CR (kNoCost: not possible).
  MovePlan Plan(uint16_t fromRow, uint16_t fromCol, uint16_t row, uint16_t col, uint16_t rows,
                uint16_t cols, size_t resendCost, size_t resendFromStart = kNoCost) const;

  // Whether a move by more than one with s is s once with the count before its last
  // byte (the description says so and s has a last byte to put it before), rather than
  // s repeated.
  bool Counted(const TerminalString& s) const { return p_.moveCounts != 0 && s.Size() >= 2; }

 private:

  const TerminalParams& p_;
};

// Digits of v in decimal.
size_t DecimalDigits(uint32_t v);

}  // namespace telmox
