// SPDX-License-Identifier: MIT
#include "engine/screen.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/bytes.h"

namespace telmox {
namespace {

constexpr uint8_t kBlank = 0x20;
// Bytes of a colour sequence, and of a move back to the first change after a scroll or
// a clear, for the cost estimates.
constexpr size_t kColourCost = 10;
constexpr size_t kMoveBack = 4;
// Widest insertion or deletion looked for, and widest row it is looked for in.
constexpr uint32_t kMaxShift = 8;
constexpr uint32_t kMaxShiftRowBytes = 512;

// Length of the common prefix of a and b within n bytes, eight bytes at a time.
uint32_t EqualPrefix(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

void FillBlanks(uint8_t* image, uint32_t from, uint32_t to, uint8_t attr) {
  for (uint32_t q = from; q + 1 < to; q += 2) {
    image[q] = kBlank;
    image[q + 1] = attr;
  }
}

// Roughly the bytes the change walk sends to make the cells [from, to) of `shown` equal
// to `want`: each differing cell's character, a colour sequence per attribute change,
// and for a gap the cheaper of resending it and a cursor move.
size_t WalkCost(const AnsiEncoder& encoder, const uint8_t* want, const uint8_t* shown,
                uint32_t from, uint32_t to, uint8_t attr, size_t moveCost) {
  size_t cost = 0;
  size_t gap = 0;
  bool started = false;
  for (uint32_t q = from; q < to; q += 2) {
    if (want[q] == shown[q] && want[q + 1] == shown[q + 1]) {
      ++gap;
      continue;
    }
    if (started) cost += std::min(gap, moveCost);
    started = true;
    gap = 0;
    if (want[q + 1] != attr) {
      attr = want[q + 1];
      cost += kColourCost;
    }
    cost += encoder.CharBytes(want[q]);
  }
  return cost;
}

}  // namespace

uint32_t CountDiff(const uint8_t* a, const uint8_t* b, uint32_t n, uint32_t limit) {
  uint32_t count = 0;
  uint32_t i = 0;
  while (i < n) {
    i += EqualPrefix(a + i, b + i, n - i);
    if (i >= n) break;
    if (count == limit) return limit;
    ++count;
    ++i;
  }
  return count;
}

ScreenCapture::ScreenCapture(const TerminalParams& params, ScreenOutput& out,
                             ScreenSources& sources, PhysicalScreen* physical,
                             ScreenFlags& flags, size_t chunkLimit, uint16_t recheckInterval)
    : out_(out),
      encoder_(params, out, chunkLimit),
      sources_(sources),
      physical_(physical),
      flags_(flags),
      recheckInterval_(recheckInterval) {}

bool ScreenCapture::Start() {
  shadow_.reset(new (std::nothrow) uint8_t[kImageBufferSize]());
  work_.reset(new (std::nothrow) uint8_t[kImageBufferSize]());
  if (!shadow_ || !work_) return false;
  SourceImage own = sources_.Logical();
  if (own.columns != 0) remoteRows_ = own.length / (2u * own.columns);
  const uint32_t seat = 2u * own.columns + 1;  // attribute of row 1, column 0
  if (own.cells != nullptr && seat < own.length && seat < kImageBufferSize) {
    shadow_[seat] = own.cells[seat];
  }
  const uint8_t zero = 0;
  encoder_.EmitBytes(&zero, 1);
  const TerminalString& init = encoder_.params().initString;
  encoder_.EmitBytes(init.Data(), init.Size());
  encoder_.FlushOutput();
  started_ = true;
  return true;
}

SourceImage ScreenCapture::TakeSource(uint8_t mode) {
  if (mode == ScreenPhysical) {
    if (physical_ == nullptr ||
        physical_->ForegroundSession() != flags_.foregroundSession.load()) {
      flags_.screenMode.store(ScreenPopup);
      sources_.SessionLost();
      return sources_.Popup();
    }
    ++physicalCounter_;
    bool full = prevMode_ != ScreenPhysical ||
                (recheckInterval_ != 0 && physicalCounter_ >= recheckInterval_);
    if (full) physicalCounter_ = 0;
    if (!physical_->PhysicalRead(work_.get(), kImageBufferSize, full, physicalState_)) {
      return SourceImage{};
    }
    SourceImage img;
    img.cells = work_.get();
    img.length = std::min<uint32_t>(physicalState_.length, kImageBufferSize);
    img.columns = physicalState_.columns;
    img.cursorRow = physicalState_.cursorRow;
    img.cursorCol = physicalState_.cursorCol;
    return img;
  }
  if (mode == ScreenPopup) return sources_.Popup();
  return sources_.Logical();
}

bool ScreenCapture::Round() {
  if (!started_) return true;
  SourceImage src = TakeSource(flags_.screenMode.load());
  const uint8_t mode = flags_.screenMode.load();
  if (mode != prevMode_ || firstRound_) {
    flags_.forceUpdate.store(true);
    prevMode_ = mode;
    firstRound_ = false;
  }
  idle_ = true;
  // A source without a whole row gives this round nothing to compare.
  const uint32_t rowBytes = 2u * src.columns;
  if (src.cells != nullptr && rowBytes != 0 && src.length >= rowBytes) {
    if (flags_.binaryMode.load()) {
      BinaryRound(src);
    } else {
      AnsiRound(src);
    }
  }
  encoder_.FlushOutput();
  return idle_;
}

void ScreenCapture::AfterDelay() {
  if (!started_ || !idle_ || !flags_.antiBlock.load()) return;
  const uint8_t zero = 0;
  out_.WritePacket(&zero, 1, nullptr, 0);
}

void ScreenCapture::BinaryRound(const SourceImage& src) {
  const uint32_t t = std::min<uint32_t>(src.length, 0xFFFF);
  uint8_t head[7] = {0x01};
  PutLe16(head + 1, src.cursorRow);
  PutLe16(head + 3, src.cursorCol);
  if (!flags_.forceUpdate.load() && std::memcmp(src.cells, shadow_.get(), t) == 0) {
    if (src.cursorRow != encoder_.remoteRow() || src.cursorCol != encoder_.remoteCol()) {
      idle_ = false;
      PutLe16(head + 5, 0);
      out_.WritePacket(head, sizeof head, nullptr, 0);
    }
  } else {
    idle_ = false;
    flags_.forceUpdate.store(false);
    if (src.cells != shadow_.get()) std::memmove(shadow_.get(), src.cells, t);
    PutLe16(head + 5, static_cast<uint16_t>(t));
    out_.WritePacket(head, sizeof head, shadow_.get(), t);
  }
  encoder_.SetRemoteCursor(src.cursorRow, src.cursorCol);
}

void ScreenCapture::AnsiRound(const SourceImage& src) {
  const uint32_t rowBytes = 2u * src.columns;
  const uint32_t rows = std::min<uint32_t>(src.length, kImageBufferSize) / rowBytes;
  const uint32_t t = rows * rowBytes;
  uint8_t* s = shadow_.get();
  encoder_.SetScreenSize(static_cast<uint16_t>(std::max(rows, remoteRows_)), src.columns);
  if (flags_.forceUpdate.exchange(false)) {
    const uint8_t attr = s[t > rowBytes + 1 ? rowBytes + 1 : 1];
    encoder_.EmitClear(attr);
    FillBlanks(s, 0, t, attr);
    idle_ = false;
  }
  // The shadow shows what the remote shows: the final move may send cells of it again.
  auto moveToCursor = [&] {
    const uint8_t* row = src.cursorRow < rows ? shadow_.get() + src.cursorRow * rowBytes : nullptr;
    encoder_.MoveCursor(src.cursorRow, src.cursorCol, row);
  };
  if (std::memcmp(src.cells, s, t) == 0) {
    moveToCursor();
    return;
  }
  if (src.cells != work_.get()) std::memcpy(work_.get(), src.cells, t);
  const uint64_t before = encoder_.emitted();
  ScrollOrClear(t, rowBytes, rows >= remoteRows_);
  ChangeWalk(t - 2, rowBytes);
  // Changes nobody can see (the bottom-right cell, the colours of a blank) send nothing.
  if (encoder_.emitted() != before) idle_ = false;
  std::swap(shadow_, work_);
  moveToCursor();
}

// Before the walk: whether scrolling the remote screen up by some lines, or clearing it,
// leaves less to send than the walk over what it shows now. The estimates count the
// bytes of the image that differ from what the remote would show, plus the strings.
// Both act on the whole remote screen: only a source as high as it (not the pop-up
// canvas under the session's status line) is scrolled or cleared.
void ScreenCapture::ScrollOrClear(uint32_t t, uint32_t rowBytes, bool wholeScreen) {
  if (!wholeScreen) return;
  const uint8_t* w = work_.get();
  uint8_t* s = shadow_.get();
  const uint32_t rows = t / rowBytes;
  // The bottom-right cell is never sent, so it takes no part in the comparisons: a new
  // attribute there would otherwise count as a screen full of differences.
  const uint32_t n = t - 2;
  const TerminalParams& tp = encoder_.params();
  uint32_t best = CountDiff(w, s, n, n);  // the walk over what the remote shows now
  uint32_t bestShift = 0;
  // Bytes of the image's row r that differ from blanks of attr.
  auto blankDiff = [&](uint32_t r, uint8_t attr) {
    uint32_t d = 0;
    const uint32_t end = std::min((r + 1) * rowBytes, n);
    for (uint32_t q = r * rowBytes; q < end; q += 2) {
      d += static_cast<uint32_t>(w[q] != kBlank) + static_cast<uint32_t>(w[q + 1] != attr);
    }
    return d;
  };

  // Scrolled up by k: the rows that stay against the image, the rows scrolled in (blank
  // in the current colour) drawn, each line's scroll string and its clear or the return
  // to its start, and the way to the bottom row.
  const uint8_t fill = encoder_.currentAttr();
  const size_t perLine = tp.scrollString.Size() + (tp.scrollFills ? 1 : tp.clearToEol.Size() + 2);
  const size_t toBottom =
      std::min(tp.cursorToBottom.Size(),
               encoder_.MoveCost(static_cast<uint16_t>(rows - 1), encoder_.remoteCol())) +
      (tp.scrollFills ? 0 : kMoveBack);
  uint32_t newRows = 0;
  for (uint32_t k = 1; k < rows; ++k) {
    newRows += blankDiff(rows - k, fill);
    const size_t fixed = newRows + toBottom + k * perLine;
    if (fixed >= best) break;  // grows with k
    const uint32_t c =
        CountDiff(w, s + k * rowBytes, n - k * rowBytes, best - static_cast<uint32_t>(fixed));
    if (c + fixed < best) {
      best = static_cast<uint32_t>(c + fixed);
      bestShift = k;
    }
  }

  // Cleared in the colour most blanks of the new image have, the rest drawn on it.
  if (best > tp.ClearScreenSize() + kMoveBack && tp.ClearScreenSize() != 0) {
    uint32_t count[256] = {};
    for (uint32_t q = 0; q < n; q += 2) count[w[q + 1]] += w[q] == kBlank;
    const uint8_t clearAttr = static_cast<uint8_t>(std::max_element(count, count + 256) - count);
    size_t clearCost = tp.ClearScreenSize() + encoder_.AttributeCost(clearAttr) + kMoveBack;
    for (uint32_t r = 0; r < rows && clearCost < best; ++r) clearCost += blankDiff(r, clearAttr);
    if (clearCost < best) {
      encoder_.EmitClear(clearAttr, false);
      FillBlanks(s, 0, t, clearAttr);
      return;
    }
  }

  if (bestShift == 0) return;
  const uint32_t moved = t - bestShift * rowBytes;
  uint8_t cornerChar, cornerAttr;
  const bool cornerKnown = encoder_.CornerShown(&cornerChar, &cornerAttr);
  std::memmove(s, s + bestShift * rowBytes, moved);
  if (tp.scrollFills == 0) {
    encoder_.EmitScroll(static_cast<uint16_t>(bestShift), static_cast<uint16_t>(rows));
    FillBlanks(s, moved, t, encoder_.currentAttr());
  } else {
    // Each new line is written while it is the bottom row, right after the line feed
    // that brings it in, as a program writing at the bottom does: no move back up.
    for (uint32_t r = rows - bestShift; r < rows; ++r) {
      encoder_.EmitScroll(1, static_cast<uint16_t>(rows));
      FillBlanks(s, r * rowBytes, (r + 1) * rowBytes, encoder_.currentAttr());
      WriteBottomRow(r, rows, rowBytes, t - 2);
    }
  }
  // The old bottom-right cell, now the last of the row above the new ones, was never
  // written: it shows what the remote had there, or, when that is not known, an
  // attribute different from the new image's (a plain 0 would match a black-on-black
  // cell) so that the walk sends it.
  if (!cornerKnown) {
    s[moved - 1] = static_cast<uint8_t>(~w[moved - 1]);
  } else if (w[moved - 2] == kBlank && ((w[moved - 1] ^ cornerAttr) & 0x70) == 0) {
    s[moved - 2] = w[moved - 2];  // a blank of the same background looks the same
    s[moved - 1] = w[moved - 1];
  } else {
    s[moved - 2] = cornerChar;
    s[moved - 1] = cornerAttr;
  }
}

// Row r of the new image, just scrolled in and blank in the shadow, sent while it is the
// remote's bottom row: its last cell, there the never-written corner, is left to the walk.
void ScreenCapture::WriteBottomRow(uint32_t r, uint32_t rows, uint32_t rowBytes,
                                   uint32_t compareLen) {
  const uint8_t* w = work_.get();
  uint8_t* s = shadow_.get();
  const uint16_t bottom = static_cast<uint16_t>(rows - 1);
  const uint32_t rowStart = r * rowBytes;
  const uint32_t end = rowStart + rowBytes - 2;
  uint32_t p = rowStart;
  while (p < end) {
    p += EqualPrefix(w + p, s + p, end - p) & ~1u;
    if (p >= end) break;
    if (encoder_.SameLook(w[p], w[p + 1], s[p], s[p + 1])) {
      p += 2;
      continue;
    }
    encoder_.MoveCursor(bottom, static_cast<uint16_t>((p - rowStart) / 2), w + rowStart);
    while (p < end && !encoder_.SameLook(w[p], w[p + 1], s[p], s[p + 1])) {
      const uint32_t next = static_cast<uint32_t>(
          encoder_.EmitCell(w, p, true, rowBytes, compareLen, s, bottom));
      // What was sent (up to the row's end for a clear) shows the new image now.
      std::memcpy(s + p, w + p, next - p);
      p = next;
    }
  }
}

void ScreenCapture::ChangeWalk(uint32_t compareLen, uint32_t rowBytes) {
  const uint8_t* w = work_.get();
  const uint8_t* s = shadow_.get();
  const TerminalParams& tp = encoder_.params();
  const bool shifts = (tp.insertChar.Size() != 0 || tp.deleteChar.Size() != 0) &&
                      rowBytes <= kMaxShiftRowBytes;
  uint32_t p = 0;
  uint32_t shiftTried = UINT32_MAX;  // the row whose first change was looked at
  while (p < compareLen) {
    p += EqualPrefix(w + p, s + p, compareLen - p) & ~1u;
    if (p >= compareLen) break;
    if (encoder_.SameLook(w[p], w[p + 1], s[p], s[p + 1])) {
      p += 2;
      continue;
    }
    // To the changed cell by the cheapest way, which may be sending the unchanged cells
    // before it again: everything before p shows the new image by now.
    encoder_.MoveCursor(static_cast<uint16_t>(p / rowBytes),
                        static_cast<uint16_t>((p % rowBytes) / 2), w + p - p % rowBytes);
    if (shifts && p / rowBytes != shiftTried) {
      shiftTried = p / rowBytes;
      ShiftRow(p, compareLen, rowBytes);
    }
    while (p < compareLen && !encoder_.SameLook(w[p], w[p + 1], s[p], s[p + 1])) {
      p = static_cast<uint32_t>(encoder_.EmitCell(w, p, true, rowBytes, compareLen, s));
    }
  }
}

// From the first changed cell p of a row, the new row may be the old one shifted right
// (characters inserted) or left (characters deleted). When the terminal's insert- or
// delete-character string and the cells it leaves to send cost less than resending the
// rest of the row, the shift is sent and the shadow row is made to show what the remote
// terminal shows after it; the walk then sends the remaining differences.
void ScreenCapture::ShiftRow(uint32_t p, uint32_t compareLen, uint32_t rowBytes) {
  const uint8_t* w = work_.get();
  uint8_t* s = shadow_.get();
  const uint32_t rowEnd = p - p % rowBytes + rowBytes;
  const uint32_t cmpEnd = std::min(rowEnd, compareLen);
  uint32_t last = cmpEnd;  // past the last changed cell
  while (last > p && w[last - 2] == s[last - 2] && w[last - 1] == s[last - 1]) last -= 2;
  const uint32_t span = (last - p) / 2;
  if (span < 3) return;
  const TerminalParams& tp = encoder_.params();
  const uint8_t attr = encoder_.currentAttr();  // erased cells take the writing colour
  const size_t moveCost = encoder_.moveCost();
  const uint32_t n = rowEnd - p;
  // What the remote row shows from p on after inserting or deleting k characters.
  uint8_t model[kMaxShiftRowBytes];
  auto shifted = [&](bool insert, uint32_t k) {
    const uint32_t kb = 2 * k;
    if (insert) {
      FillBlanks(model, 0, kb, attr);
      std::memcpy(model + kb, s + p, n - kb);
    } else {
      std::memcpy(model, s + p + kb, n - kb);
      FillBlanks(model, n - kb, n, attr);
      // The bottom-right cell was never sent: the cell it moves to is unknown.
      if (cmpEnd < rowEnd) model[cmpEnd - p - kb + 1] = static_cast<uint8_t>(~w[cmpEnd - kb + 1]);
    }
  };
  size_t best = SIZE_MAX;  // the cost of resending, worked out at the first candidate
  uint32_t bestK = 0;
  bool bestInsert = false;
  for (uint32_t k = 1; k <= kMaxShift && k < span; ++k) {
    const uint32_t kb = 2 * k, kept = 2 * (span - k);
    for (bool insert : {true, false}) {
      const size_t size = insert ? tp.insertChar.Size() : tp.deleteChar.Size();
      if (size == 0 || k * size >= best) continue;
      if (insert ? std::memcmp(w + p + kb, s + p, kept) != 0
                 : std::memcmp(w + p, s + p + kb, kept) != 0) {
        continue;
      }
      if (best == SIZE_MAX)
        best = WalkCost(encoder_, w + p, s + p, 0, cmpEnd - p, attr, moveCost);
      shifted(insert, k);
      const size_t cost =
          k * size + WalkCost(encoder_, w + p, model, 0, cmpEnd - p, attr, moveCost);
      if (cost < best) {
        best = cost;
        bestK = k;
        bestInsert = insert;
      }
    }
  }
  if (bestK == 0) return;
  encoder_.MoveCursor(static_cast<uint16_t>(p / rowBytes), static_cast<uint16_t>((p % rowBytes) / 2));
  encoder_.EmitCharShift(bestInsert, static_cast<uint16_t>(bestK));
  shifted(bestInsert, bestK);
  std::memcpy(s + p, model, n);
}

}  // namespace telmox
