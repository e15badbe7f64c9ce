// SPDX-License-Identifier: MIT
// The key help screen (every escape command, opened by the escape time-out) and the
// status screen (the engine's settings, ESC ?), drawn on the pop-up canvas by the
// RemoteInputThread. The text is built from values passed in; the thread supplies the
// screen-mode switch and the link read through PopupScreenHost.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/canvas.h"
#include "engine/input.h"

namespace telmox {

// What the status screen shows; the caller copies it from the shared state.
struct StatusValues {
  uint32_t screenPriority = 14;
  uint32_t updateDelay = 100;
  std::string runningProgram;
  bool physicalScreen = false;  // the screen mode found when the screen opened was physical
  bool allowTaskSwitch = true;
  std::string terminalFile;     // empty: the built-in ANSI emulation
  bool ansiColours = true;
  int controlChars = 0;         // 1 escaped, 2 converted, else unaffected
  int highChars = 0;            // non-zero: converted
  bool utf8 = false;            // the terminal reads UTF-8 (unless highChars converts)
  uint32_t inactivityTimeout = 0;  // seconds, 0 = off
  bool binaryMode = false;
  bool antiBlock = false;
  bool linkIsPipe = false;
  bool carrierCheck = true;
  FkeyMode fkeyMode = FkeyMode::Shift;
  std::string printerDevice;
  int printerMode = 1;          // 1 local, 2 remote, else local and remote
};

// The 24 rows of the key help screen; the last is the prompt. Without task switching the
// commands it disables (Tab, Break, p, c, y) are left out, their places blank.
std::vector<std::string> KeyHelpLines(FkeyMode mode, bool taskSwitch = true);
// The 19 lines of the status screen; the last is the prompt. Some may be longer than a
// row (the character-stripping line always is).
std::vector<std::string> StatusLines(const StatusValues& values);
// The status lines as the rows drawn: each line wrapped to 79 columns (a full row would
// leave the cursor on the next) under its value's column, so the prompt lands on row 20
// or below.
std::vector<std::string> StatusRows(const StatusValues& values);

// Wraps text into rows of at most width characters, breaking at blanks (the blanks at a
// break are dropped); every row after the first starts with indent blanks. A break
// leaves more than indent characters on its row, so a label is never left alone; a word
// that does not fit a row is cut at the row's end and the rest of it dropped. Empty text
// is one empty row.
std::vector<std::string> WrapText(std::string_view text, size_t width, size_t indent = 0);

// Clear the canvas in the text colour and write the rows, each but the last followed by
// a new line, so the cursor ends after the prompt.
void DrawKeyHelp(PopupCanvas& canvas, FkeyMode mode, bool taskSwitch = true);
void DrawStatus(PopupCanvas& canvas, const StatusValues& values);

// The engine side of a screen run on the RemoteInputThread.
class PopupScreenHost {
 public:
  virtual ~PopupScreenHost() = default;
  // Under globalLock: save screenMode, set ScreenPopup; returns the saved mode.
  virtual uint8_t EnterPopup() = 0;
  // Under globalLock: restore the saved screenMode.
  virtual void LeavePopup(uint8_t savedMode) = 0;
  // ReadLinkByte(wait = true): the answer, or 0 when the link is lost.
  virtual uint8_t ReadAnswer() = 0;
};

// Shows the key help and returns the byte typed at its prompt (0: link lost); the
// decoder takes it as the command byte of the pending escape.
uint8_t ShowKeyHelp(PopupCanvas& canvas, FkeyMode mode, PopupScreenHost& host,
                    bool taskSwitch = true);
// Shows the status until a byte arrives; the byte is discarded. values.physicalScreen
// is taken from the screen mode found on entry.
void ShowStatus(PopupCanvas& canvas, StatusValues values, PopupScreenHost& host);

}  // namespace telmox
