// SPDX-License-Identifier: MIT
#include "engine/helpstatus.h"

#include <utility>

#include "engine/screenmode.h"

namespace telmox {
namespace {

// clang-format off
const char* const kKeyHelpBody[] = {
    "=== ======   === ======    === ======    === ======    === ==================",
    " A  Alt-A     N  Alt-N     Esc Escape     1  F1         !  Shift/Ctrl/Alt-F1",
    " B  Alt-B     O  Alt-O      t  BackTab    2  F2         @  Shift/Ctrl/Alt-F2",
    " C  Alt-C     P  Alt-P                    3  F3         #  Shift/Ctrl/Alt-F3",
    " D  Alt-D     Q  Alt-Q      w  Arr up     4  F4         $  Shift/Ctrl/Alt-F4",
    " E  Alt-E     R  Alt-R      <  Arr left   5  F5         %  Shift/Ctrl/Alt-F5",
    " F  Alt-F     S  Alt-S      >  Arr right  6  F6         ^  Shift/Ctrl/Alt-F6",
    " G  Alt-G     T  Alt-T      z  Arr down   7  F7         &  Shift/Ctrl/Alt-F7",
    " H  Alt-H     U  Alt-U                    8  F8         *  Shift/Ctrl/Alt-F8",
    " I  Alt-I     V  Alt-V      c  Ctrl-Break 9  F9         (  Shift/Ctrl/Alt-F9",
    " J  Alt-J     W  Alt-W                    0  F10        )  Shift/Ctrl/Alt-F10",
    " K  Alt-K     X  Alt-X                    -  F11        _  Shift/Ctrl/Alt-F11",
    " L  Alt-L     Y  Alt-Y                    =  F12        +  Shift/Ctrl/Alt-F12",
    " M  Alt-M     Z  Alt-Z",
    "                                                        s  Set F-key to Shift",
    " i  Insert    h  Home       u  PageUp                   l  Set F-key to Ctrl",
    " d  Delete    e  End        n  PageDown                 a  Set F-key to Alt",
    "=============================================================================",
    "Tab    Task list                          b  Toggle binary mode",
    "Break  Force Telmox to exit               p  Toggle physical screen",
    "Space  Force Telmox to update screen      ?  Status information",
    "                                          y  Service functions menu",
    "Enter your choice or Enter to exit: ",
};
// clang-format on

// What the key help names of the commands that need task switching.
const char* const kTaskSwitchEntries[] = {
    "c  Ctrl-Break", "Tab    Task list", "Break  Force Telmox to exit",
    "p  Toggle physical screen", "y  Service functions menu"};

// Only the first occurrence is replaced, and with as many blanks as it had, so the line keeps its
// length and the other entries keep their columns. A line without the entry is left as it was.
void BlankOut(std::string& line, const std::string& entry) {
  const size_t at = line.find(entry);
  if (at != std::string::npos) line.replace(at, entry.size(), entry.size(), ' ');
}

// Shift, and any value outside the three named cases, comes back as "Shift".
const char* ModeName(FkeyMode mode) {
  switch (mode) {
    case FkeyMode::Ctrl: return "Ctrl";
    case FkeyMode::Alt: return "Alt";
    case FkeyMode::Shift: break;
  }
  return "Shift";
}

const char* YesNo(bool b) { return b ? "YES" : "NO"; }
const char* OnOff(bool b) { return b ? "ON" : "OFF"; }

// No new line follows the last row, so the cursor stays just after the prompt's text.
void DrawLines(PopupCanvas& canvas, const std::vector<std::string>& lines) {
  canvas.SetPopupColour(ColourText);
  canvas.Clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    canvas.WriteString(lines[i]);
    if (i + 1 < lines.size()) canvas.NewLine();
  }
}

}  // namespace

// A header naming the F-key mode, then the body rows. Without task switching, each body row has
// every listed entry blanked where it appears: the "Tab    Task list" row keeps "b  Toggle binary
// mode" in its own column.
std::vector<std::string> KeyHelpLines(FkeyMode mode, bool taskSwitch) {
  std::vector<std::string> lines;
  lines.push_back(std::string(
                      "Ch. Result   Ch. Result    Ch. Result    Ch. Result    Ch. Result (") +
                  ModeName(mode) + ")");
  for (const char* line : kKeyHelpBody) {
    lines.emplace_back(line);
    if (taskSwitch) continue;
    for (const char* entry : kTaskSwitchEntries) BlankOut(lines.back(), entry);
  }
  return lines;
}

std::vector<std::string> WrapText(std::string_view text, size_t width, size_t indent) {
  // A width of 0 gives one empty row. An indent that would fill the row falls back to 0 so
  // continuation rows still have room.
  if (width == 0) return {std::string()};
  if (indent >= width) indent = 0;
  std::vector<std::string> rows;
  std::string row;
  for (;;) {
    const size_t room = width - row.size();
    if (text.size() <= room) {
      rows.push_back(row + std::string(text));
      return rows;
    }
    // The last blank that fits (one just past the room ends a word that fits exactly).
    size_t brk = text.rfind(' ', room);
    if (brk != std::string_view::npos) {
      const size_t end = text.find_last_not_of(' ', brk);
      // A break must leave more than indent characters on the row. On a first row holding the
      // 21-character label "Screen priority:     ", the last non-blank before the blanks is at
      // position 15, so 16 is not more than 21 and no break is made there. A continuation row
      // already holds indent blanks, so any break passes.
      const bool leavesText = end != std::string_view::npos && row.size() + end + 1 > indent;
      brk = leavesText ? end + 1 : std::string_view::npos;
    }
    if (brk != std::string_view::npos) {
      row.append(text.substr(0, brk));
      text.remove_prefix(brk);
    } else {
      // A word longer than the row: what fits, the rest of the word dropped.
      row.append(text.substr(0, room));
      const size_t next = text.find(' ', room);
      text.remove_prefix(next == std::string_view::npos ? text.size() : next);
    }
    rows.push_back(row);
    // Blanks before the next word are dropped. When nothing but blanks remain, no empty trailing
    // row is added.
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return rows;
    text.remove_prefix(start);
    row.assign(indent, ' ');
  }
}

std::vector<std::string> StatusLines(const StatusValues& v) {
  // The codes are mapped here. A non-zero highChars wins over utf8 in the stripping line.
  const char* control = v.controlChars == 1   ? "escaped"
                        : v.controlChars == 2 ? "converted"
                                              : "unaffected";
  const char* printerTarget = v.printerMode == 1   ? "local printer"
                              : v.printerMode == 2 ? "remote printer"
                                                   : "local and remote printer";
  return {
      "Telmox status information",
      "=========================",
      "Screen priority:     " + std::to_string(v.screenPriority),
      "Screen update delay: " + std::to_string(v.updateDelay),
      "Running program:     " + v.runningProgram,
      std::string("Physical screen:     ") + YesNo(v.physicalScreen),
      std::string("Allow taskswitch:    ") + YesNo(v.allowTaskSwitch),
      "Terminal emulation:  " + (v.terminalFile.empty() ? "Built in ANSI" : v.terminalFile),
      std::string("ANSI colors:         ") + YesNo(v.ansiColours),
      std::string("Character stripping  Control characters ") + control +
          ".  High order characters " +
          (v.highChars ? "converted." : v.utf8 ? "sent as UTF-8." : "unaffected."),
      "Inactivity timeout:  " +
          (v.inactivityTimeout == 0 ? std::string("OFF") : std::to_string(v.inactivityTimeout)),
      std::string("Binary mode:         ") + OnOff(v.binaryMode),
      std::string("Anti block handling: ") + OnOff(v.antiBlock),
      std::string("Device type:         ") + (v.linkIsPipe ? "Pipe" : "Asynchronous"),
      std::string("Check for carrier:   ") + YesNo(v.carrierCheck),
      std::string("F-key status:        ") + ModeName(v.fkeyMode),
      "Printer redirection: " + v.printerDevice + " to " + printerTarget,
      "",
      "Press any key to continue...",
  };
}

void DrawKeyHelp(PopupCanvas& canvas, FkeyMode mode, bool taskSwitch) {
  DrawLines(canvas, KeyHelpLines(mode, taskSwitch));
}

// Each row is one narrower than the canvas. Column 21 is where every value starts after its label,
// so wrapped parts of a value line up under it.
std::vector<std::string> StatusRows(const StatusValues& values) {
  // The values start after the labels ("Screen priority:     ").
  constexpr size_t kValueColumn = 21;
  std::vector<std::string> rows;
  for (const std::string& line : StatusLines(values)) {
    for (std::string& row : WrapText(line, PopupCanvas::kColumns - 1, kValueColumn))
      rows.push_back(std::move(row));
  }
  return rows;
}

void DrawStatus(PopupCanvas& canvas, const StatusValues& values) {
  DrawLines(canvas, StatusRows(values));
}

// The canvas is cleared in the text colour before EnterPopup switches screens. Whatever byte is
// read, 0 included, is returned after the saved mode is restored.
uint8_t ShowKeyHelp(PopupCanvas& canvas, FkeyMode mode, PopupScreenHost& host, bool taskSwitch) {
  canvas.SetPopupColour(ColourText);
  canvas.Clear();
  const uint8_t saved = host.EnterPopup();
  DrawKeyHelp(canvas, mode, taskSwitch);
  const uint8_t answer = host.ReadAnswer();
  host.LeavePopup(saved);
  return answer;
}

// values is a copy, so physicalScreen can be set from the mode saved on entry without touching the
// caller's values.
void ShowStatus(PopupCanvas& canvas, StatusValues values, PopupScreenHost& host) {
  canvas.SetPopupColour(ColourText);
  canvas.Clear();
  const uint8_t saved = host.EnterPopup();
  values.physicalScreen = saved == ScreenPhysical;
  DrawStatus(canvas, values);
  (void)host.ReadAnswer();
  host.LeavePopup(saved);
}

}  // namespace telmox
