// SPDX-License-Identifier: MIT
#include "engine/chat.h"

#include <cstring>
#include <vector>

namespace telmox {
namespace {

constexpr uint8_t kBs = 0x08, kCr = 0x0D, kEsc = 0x1B, kDel = 0x7F;
constexpr int kLineRow = 12;
constexpr int kOperatorTop = 2, kOperatorBottom = 11;
constexpr int kCallerTop = 13, kCallerBottom = 22;
// The notes of the melody that sound (the rest of its letters are pauses).
constexpr char kSoundingNotes[] = "ABCDEFGHabcdefgh1234";

}  // namespace

void DrawChatFrame(PopupCanvas& canvas) {
  // Clear runs in the frame colour so the whole screen blanks in it. The line and the title bar
  // use the bar colour, and the frame colour is set back last for the text typed later.
  canvas.SetPopupColour(ColourFrame);
  canvas.Clear();
  canvas.GotoXY(1, kLineRow);
  canvas.SetPopupColour(ColourBar);
  canvas.WriteRepeated(kFrameHorizontal, PopupCanvas::kColumns);
  canvas.GotoXY(1, 1);
  canvas.WritePadded(kChatTitle, -PopupCanvas::kColumns);
  canvas.SetPopupColour(ColourFrame);
}

void ChatKey(PopupCanvas& canvas, ChatPen& pen, uint8_t c) {
  // The pen's position is set first because the other party's keys may have moved the canvas
  // cursor.
  canvas.GotoXY(pen.column, pen.row);
  bool newLine = false;
  if (c == kBs || c == kDel) {  // DEL is the Backspace key of many terminals
    if (pen.column > 1) {
      --pen.column;
      canvas.WriteChar(kBs);
      canvas.WriteChar(' ');
      canvas.WriteChar(kBs);
    }
  } else if (c >= 0x20 && c <= 0xFE) {
    canvas.WriteChar(c);
    ++pen.column;
  } else if (c == kCr) {
    newLine = true;
  }
  if (pen.column > PopupCanvas::kColumns || newLine) {
    pen.column = 1;
    ++pen.row;
  }
  // For example, an operator Enter on row 11 goes to row 12, past the bottom, so it wraps to row
  // 2. The row reached at column 1 is then emptied.
  if (pen.row > pen.bottom) pen.row = pen.top;
  if (pen.column == 1) {
    canvas.GotoXY(1, pen.row);
    canvas.ClearToEndOfRow();
  }
  canvas.GotoXY(pen.column, pen.row);
}

void Chat::ShowOperator(const ChatPen& pen) {
  std::vector<uint8_t> cells(PopupCanvas::kBytes);
  int column = 1, row = 1;
  p_.canvas.Snapshot(cells.data(), column, row);
  p_.operatorScreen->DrawPopup(cells.data(), PopupCanvas::kRows, PopupCanvas::kColumns, pen.row - 1,
                               pen.column - 1);
}

void Chat::PlayTune(std::stop_token stop) {
  // sizeof counts the terminating NUL, hence i + 1. A duration '4' lasts 4 * 133 = 532 ms, and 'p'
  // rings nothing.
  for (size_t i = 0; i + 1 < sizeof kChatNotes; ++i) {
    const uint32_t ms = kChatNoteUnitMs * static_cast<uint32_t>(kChatDurations[i] - '0');
    if (std::strchr(kSoundingNotes, kChatNotes[i]) != nullptr) p_.operatorScreen->Bell();
    if (!p_.clock.SleepUnlessStopped(ms, stop)) return;
  }
}

void Chat::Run(std::stop_token stop) {
  // Without an operator's terminal, or when the pop-up cannot open, the chat never becomes active.
  if (p_.operatorScreen == nullptr || !p_.operatorScreen->OpenPopup()) return;
  // active_ is set before drawing, so the operator's keys go to the chat from the start.
  active_.store(true);
  DrawChatFrame(p_.canvas);
  ChatPen operatorPen{1, kOperatorTop, kOperatorTop, kOperatorBottom};
  ChatPen callerPen{1, kCallerTop, kCallerTop, kCallerBottom};
  p_.canvas.GotoXY(operatorPen.column, operatorPen.row);
  ShowOperator(operatorPen);
  PlayTune(stop);
  const ChatPen* last = &operatorPen;
  while (!stop.stop_requested()) {
    // The pop-up is redrawn before each key, with the cursor at the pen that typed last.
    ShowOperator(*last);
    uint8_t c = 0;
    const bool fromOperator = p_.injector.ReadPopupKey(&c, false);
    if (p_.injector.stopped()) break;
    if (c == 0) {  // an extended key: its scan code follows and neither does anything
      (void)p_.injector.ReadPopupKey(&c, false);
      continue;
    }
    ChatPen& pen = fromOperator ? operatorPen : callerPen;
    ChatKey(p_.canvas, pen, c);
    last = &pen;
    // Esc from either party ends the chat after ChatKey, which only repositions for it.
    if (c == kEsc) break;
  }
  // active_ is cleared before the pop-up closes, so the operator's keys return to the session.
  active_.store(false);
  p_.operatorScreen->ClosePopup();
}

}  // namespace telmox
