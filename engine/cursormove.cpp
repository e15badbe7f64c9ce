// SPDX-License-Identifier: MIT
#include "engine/cursormove.h"

#include <algorithm>

namespace telmox {
namespace {

constexpr uint16_t kUnknown = 0xFFFF;

// The cheapest of the ways to cover one axis, as a step and its cost.
struct Choice {
  MoveStep step = MoveStep::None;
  uint16_t count = 0;
  size_t cost = kNoCost;
  bool carriageReturn = false;  // a CR goes before the step

  void Offer(MoveStep s, uint16_t n, size_t c, bool cr = false) {
    if (c < cost) *this = Choice{s, n, c, cr};
  }
};

}  // namespace

size_t DecimalDigits(uint32_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

size_t CursorMoves::AbsoluteCost(uint16_t row, uint16_t col) const {
  size_t cost = p_.cursorPrefix.Size() + p_.cursorSeparator.Size() + p_.cursorSuffix.Size();
  if (p_.binaryCoordinates != 0) return cost + 2;
  for (uint32_t v : {uint32_t{static_cast<uint16_t>(row + p_.rowOffset)},
                     uint32_t{static_cast<uint16_t>(col + p_.columnOffset)}}) {
    const size_t digits = DecimalDigits(v);
    cost += p_.zeroPad != 0 ? std::max<size_t>(digits, p_.minDigits) : digits;
  }
  return cost;
}

size_t CursorMoves::RelativeCost(const TerminalString& s, uint16_t n) const {
  if (s.Size() == 0 || n == 0) return kNoCost;
  if (n == 1) return s.Size();
  return Counted(s) ? s.Size() + DecimalDigits(n) : n * s.Size();
}

MovePlan CursorMoves::Plan(uint16_t fromRow, uint16_t fromCol, uint16_t row, uint16_t col,
                           uint16_t rows, uint16_t cols, size_t resendCost,
                           size_t resendFromStart) const {
  MovePlan plan;
  if (fromRow == row && fromCol == col) return plan;
  plan.parts[0] = {MoveStep::Absolute, 0};
  plan.cost = AbsoluteCost(row, col);
  auto offer = [&plan](const MovePlan::Part (&parts)[3], size_t cost, bool winsTies = false) {
    if (cost < plan.cost || (winsTies && cost == plan.cost)) {
      std::copy(parts, parts + 3, plan.parts);
      plan.cost = cost;
    }
  };
  if (row == 0 && col == 0 && p_.cursorHome.Size() != 0) {
    offer({{MoveStep::Home, 0}, {}, {}}, p_.cursorHome.Size());
  }
  const bool known = fromRow != kUnknown && fromRow < rows && fromCol < cols;
  if (!known || row >= rows || col >= cols) return plan;

  Choice vertical;
  if (row == fromRow) {
    vertical.Offer(MoveStep::None, 0, 0);
  } else if (row > fromRow) {
    const uint16_t n = static_cast<uint16_t>(row - fromRow);
    vertical.Offer(MoveStep::LineFeed, n, n);  // from rows above `row`, never the bottom one
    vertical.Offer(MoveStep::Down, n, RelativeCost(p_.cursorDown, n));
  } else {
    const uint16_t n = static_cast<uint16_t>(fromRow - row);
    vertical.Offer(MoveStep::Up, n, RelativeCost(p_.cursorUp, n));
  }
  if (vertical.cost == kNoCost) return plan;

  Choice horizontal;
  if (col == fromCol) {
    horizontal.Offer(MoveStep::None, 0, 0);
  } else if (col > fromCol) {
    const uint16_t n = static_cast<uint16_t>(col - fromCol);
    horizontal.Offer(MoveStep::Resend, n, resendCost);
    horizontal.Offer(MoveStep::Right, n, RelativeCost(p_.cursorRight, n));
  } else {
    const uint16_t n = static_cast<uint16_t>(fromCol - col);
    if (col == 0) horizontal.Offer(MoveStep::None, 0, 1, true);
    horizontal.Offer(MoveStep::Backspace, n, n);
    horizontal.Offer(MoveStep::Left, n, RelativeCost(p_.cursorLeft, n));
    if (col > 0) {
      const size_t right = RelativeCost(p_.cursorRight, col);
      if (right != kNoCost) horizontal.Offer(MoveStep::Right, col, 1 + right, true);
      if (resendFromStart != kNoCost) {
        horizontal.Offer(MoveStep::Resend, col, 1 + resendFromStart, true);
      }
    }
  }
  if (horizontal.cost == kNoCost) return plan;

  // A CR changes only the column and a vertical step only the row: the CR goes first,
  // as in CR LF; the horizontal step last, on the target row.
  offer({{horizontal.carriageReturn ? MoveStep::CarriageReturn : MoveStep::None, 0},
         {vertical.step, vertical.count},
         {horizontal.step, horizontal.count}},
        vertical.cost + horizontal.cost,
        // Re-sending the cells of a short gap costs no more and puts nothing at risk.
        vertical.step == MoveStep::None && horizontal.step == MoveStep::Resend);
  return plan;
}

}  // namespace telmox
