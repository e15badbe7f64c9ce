// SPDX-License-Identifier: MIT
// Chat: the caller and the operator type to each other, run on the service thread. The
// conversation is drawn on the pop-up canvas (row 1 the title bar, rows 2-11 the
// operator's area, row 12 a line, rows 13-22 the caller's), which the caller sees through
// the screen capture and the operator on a pop-up of the operator's terminal, drawn
// afresh after every key; the operator's keys go to the chat instead of the session
// meanwhile. A short melody of terminal bells calls the operator. Esc from the operator
// ends the chat at once (the caller's Esc must come as a key: ESC ESC). Without an
// operator's terminal there is nobody to chat with: it returns at once.
#pragma once
#include <atomic>
#include <stop_token>

#include "engine/canvas.h"
#include "engine/inject.h"
#include "platform/clock.h"
#include "platform/kbdmonitor.h"

namespace telmox {

inline constexpr char kChatTitle[] = "Telmox Chat Mode.  Press <Esc> to exit.";
// The melody: note letters with their durations in units of kChatNoteUnitMs ('p' is a
// pause).
inline constexpr char kChatNotes[] = "CpgCEGpHpC";
inline constexpr char kChatDurations[] = "1142211111";
inline constexpr uint32_t kChatNoteUnitMs = 133;

// One party's writing position and area (rows top..bottom of the canvas, 1-based).
struct ChatPen {
  int column = 1;
  int row;
  int top;
  int bottom;
};

// One key of a party on the canvas: a character is written, Backspace (BS or DEL) takes
// the last one back within the row, Enter starts a new line; a line past the area's
// bottom starts again at its top, and every new line starts empty. Other bytes do
// nothing. Pure over the canvas.
void ChatKey(PopupCanvas& canvas, ChatPen& pen, uint8_t c);

// The frame of the chat screen: title bar, the line between the areas.
void DrawChatFrame(PopupCanvas& canvas);

struct ChatParts {
  PopupCanvas& canvas;
  KeyInjector& injector;
  OperatorScreen* operatorScreen;  // null: the operator has no terminal
  Clock& clock;
};

class Chat {
 public:
  explicit Chat(ChatParts parts) : p_(parts) {}
  // Runs one chat until a party types Esc (or the session stops).
  void Run(std::stop_token stop);
  // Whether the operator has a terminal to chat on.
  bool available() const { return p_.operatorScreen != nullptr; }
  // While true the operator's keys belong to the chat, not to the session.
  bool active() const { return active_.load(); }

 private:
  void PlayTune(std::stop_token stop);
  void ShowOperator(const ChatPen& pen);

  ChatParts p_;
  std::atomic<bool> active_{false};
};

}  // namespace telmox
