// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/helpstatus.h"
#include "engine/screenmode.h"

using namespace telmox;

namespace {

// Trims only trailing blanks, so leading indentation still counts in comparisons. If a row is all
// blanks, find_last_not_of returns npos and npos + 1 wraps to 0, so the whole string is erased and
// the result is "".
std::string Trimmed(const PopupCanvas& c, int row) {
  std::string s = c.RowText(row);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Draws the Shift-mode help on a fresh canvas and checks that each canvas row matches the matching
// entry of KeyHelpLines. Both sides are right-trimmed, so the drawing and the line list must agree
// apart from padding.
TEST(KeyHelp, FillsExactly24RowsWithThePromptLast) {
  PopupCanvas c;
  DrawKeyHelp(c, FkeyMode::Shift);
  const std::vector<std::string> lines = KeyHelpLines(FkeyMode::Shift);
  ASSERT_EQ(lines.size(), 24u);
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    // Canvas rows are counted from 1 and the vector from 0, so canvas row r holds lines[r - 1].
    std::string want = lines[static_cast<size_t>(row - 1)];
    want.erase(want.find_last_not_of(' ') + 1);
    EXPECT_EQ(Trimmed(c, row), want);
    EXPECT_LE(lines[static_cast<size_t>(row - 1)].size(), 80u);
  }
  EXPECT_EQ(Trimmed(c, 1),
            "Ch. Result   Ch. Result    Ch. Result    Ch. Result    Ch. Result (Shift)");
  EXPECT_EQ(Trimmed(c, 3), " A  Alt-A     N  Alt-N     Esc Escape     1  F1         !  Shift/Ctrl/Alt-F1");
  EXPECT_EQ(Trimmed(c, 21), "Break  Force Telmox to exit               p  Toggle physical screen");
  EXPECT_EQ(Trimmed(c, 24), "Enter your choice or Enter to exit:");
  EXPECT_EQ(c.CursorRow(), 24);
  // The prompt is 35 characters long. With columns counted from 1 (AttrAt runs from 1 to 80), a
  // cursor at column 37 leaves one blank between the colon and the cursor.
  EXPECT_EQ(c.CursorColumn(), 37) << "the cursor waits after the prompt";
  // The same attribute at the top-left cell (1, 1) and the bottom-right cell (80, 24) shows that
  // the painted area spans the full 80 by 24 canvas.
  EXPECT_EQ(c.AttrAt(1, 1), 0x31);
  EXPECT_EQ(c.AttrAt(80, 24), 0x31);
}

// Only the tail of the first line depends on the mode, so each case compares just that suffix.
// substr would throw std::out_of_range if a line were ever shorter than the expected ending.
TEST(KeyHelp, FirstLineNamesTheFkeyMode) {
  const struct { FkeyMode mode; const char* end; } rows[] = {
      {FkeyMode::Shift, "Ch. Result (Shift)"},
      {FkeyMode::Ctrl, "Ch. Result (Ctrl)"},
      {FkeyMode::Alt, "Ch. Result (Alt)"}};
  for (const auto& row : rows) {
    const std::string first = KeyHelpLines(row.mode)[0];
    EXPECT_EQ(first.substr(first.size() - std::string(row.end).size()), row.end);
  }
}

// Baseline values for the status tests. controlChars 2 reads as "converted", highChars 0 as
// "unaffected" and inactivityTimeout 0 as "OFF". printerMode 2 with no device gives "to remote
// printer". Each ValueForms row changes only a field or two of a copy of this baseline.
StatusValues SampleValues() {
  StatusValues v;
  v.screenPriority = 14;
  v.updateDelay = 100;
  v.runningProgram = "Telmox";
  v.allowTaskSwitch = true;
  v.terminalFile = "";
  v.ansiColours = true;
  v.controlChars = 2;
  v.highChars = 0;
  v.inactivityTimeout = 0;
  v.binaryMode = false;
  v.antiBlock = true;
  v.linkIsPipe = false;
  v.carrierCheck = true;
  v.fkeyMode = FkeyMode::Ctrl;
  v.printerDevice = "";
  v.printerMode = 2;
  return v;
}

// StatusLines gives one entry per item, indexed from 0 with the title at 0. Physical screen reads
// NO here because only ShowStatus turns it to YES. The printer line has two blanks before "to"
// because the device name, empty here, sits between them: with "LPT1" it reads "Printer
// redirection: LPT1 to ...".
TEST(Status, Lines) {
  const std::vector<std::string> want = {
      "Telmox status information",
      "=========================",
      "Screen priority:     14",
      "Screen update delay: 100",
      "Running program:     Telmox",
      "Physical screen:     NO",
      "Allow taskswitch:    YES",
      "Terminal emulation:  Built in ANSI",
      "ANSI colors:         YES",
      "Character stripping  Control characters converted.  High order characters unaffected.",
      "Inactivity timeout:  OFF",
      "Binary mode:         OFF",
      "Anti block handling: ON",
      "Device type:         Asynchronous",
      "Check for carrier:   YES",
      "F-key status:        Ctrl",
      "Printer redirection:  to remote printer",
      "",
      "Press any key to continue...",
  };
  EXPECT_EQ(StatusLines(SampleValues()), want);
}

// line is a 0-based index into StatusLines: 4 is the running program, 7 terminal emulation, 9
// character stripping and 16 the printer. The utf8 rows show that UTF-8 only replaces the
// "unaffected" wording for high characters. With highChars 1, "converted" still wins.
TEST(Status, ValueForms) {
  struct Row {
    const char* name;
    // A plain function pointer is enough here, because captureless lambdas convert to one.
    void (*change)(StatusValues&);
    size_t line;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"terminal file", [](StatusValues& v) { v.terminalFile = "VT100.PRM"; }, 7,
       "Terminal emulation:  VT100.PRM"},
      {"escaped", [](StatusValues& v) { v.controlChars = 1; v.highChars = 3; }, 9,
       "Character stripping  Control characters escaped.  High order characters converted."},
      {"unaffected", [](StatusValues& v) { v.controlChars = 0; }, 9,
       "Character stripping  Control characters unaffected.  High order characters unaffected."},
      {"inactivity", [](StatusValues& v) { v.inactivityTimeout = 600; }, 10,
       "Inactivity timeout:  600"},
      {"pipe", [](StatusValues& v) { v.linkIsPipe = true; }, 13, "Device type:         Pipe"},
      {"binary", [](StatusValues& v) { v.binaryMode = true; }, 11, "Binary mode:         ON"},
      {"printer local", [](StatusValues& v) { v.printerDevice = "LPT1"; v.printerMode = 1; }, 16,
       "Printer redirection: LPT1 to local printer"},
      {"printer both", [](StatusValues& v) { v.printerDevice = "LPT1"; v.printerMode = 3; }, 16,
       "Printer redirection: LPT1 to local and remote printer"},
      {"fkey Alt", [](StatusValues& v) { v.fkeyMode = FkeyMode::Alt; }, 15,
       "F-key status:        Alt"},
      {"no carrier check", [](StatusValues& v) { v.carrierCheck = false; }, 14,
       "Check for carrier:   NO"},
      {"utf-8 terminal", [](StatusValues& v) { v.utf8 = true; }, 9,
       "Character stripping  Control characters converted.  High order characters sent as UTF-8."},
      {"utf-8 terminal, converted", [](StatusValues& v) { v.utf8 = true; v.highChars = 1; }, 9,
       "Character stripping  Control characters converted.  High order characters converted."},
      {"a program's command line", [](StatusValues& v) { v.runningProgram = "vi notes.txt"; }, 4,
       "Running program:     vi notes.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusValues v = SampleValues();
    row.change(v);
    EXPECT_EQ(StatusLines(v)[row.line], row.text);
  }
}

// width is the row limit and indent is the blank prefix for continuation rows. For example, "one
// two three four" at width 10 cannot fit "one two three" (13 characters), so it breaks after
// "two"; "three four" then fits in exactly 10. A word longer than the row is cut at the width and
// its remainder dropped. In "Name: abcdefghijklmnop end" at width 12, the first row is "Name:
// abcdef" and "end" follows on a row indented by 6 blanks. Empty text still gives one empty row.
TEST(Status, WrapText) {
  const struct {
    const char* name;
    std::string text;
    size_t width, indent;
    std::vector<std::string> rows;
  } cases[] = {
      {"fits", "Binary mode:  OFF", 20, 4, {"Binary mode:  OFF"}},
      {"exactly the width", "abc def", 7, 2, {"abc def"}},
      {"empty", "", 10, 0, {""}},
      {"breaks at the last blank that fits", "one two three four", 10, 0,
       {"one two", "three four"}},
      {"a word ending exactly at the width", "one two three", 7, 0, {"one two", "three"}},
      {"continuation rows indented", "Label: aaa bbb ccc ddd", 14, 7,
       {"Label: aaa bbb", "       ccc ddd"}},
      {"the blanks at a break dropped", "aaa    bbb", 5, 0, {"aaa", "bbb"}},
      {"a long word is cut", "Terminal: /a/very/long/path/TERM.PRM", 20, 10,
       {"Terminal: /a/very/lo"}},
      {"a long word cut, the text after it goes on", "Name: abcdefghijklmnop end", 12, 6,
       {"Name: abcdef", "      end"}},
      {"a long word on a continuation row", "Item: x abcdefghijklmnopqrs z", 12, 6,
       {"Item: x", "      abcdef", "      z"}},
      {"trailing blanks", "abc def   ", 7, 0, {"abc def"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapText(c.text, c.width, c.indent), c.rows);
  }
}

// The 56-character program name plus the 21-character label makes 77, which stays on one row under
// the 80 limit. rows[4] and rows[7] keep their StatusLines positions, so no wrap happens above the
// terminal line. The long terminal path therefore starts on row 7, with its first 18 characters
// right after the label.
TEST(Status, RowsFitTheScreen) {
  StatusValues v = SampleValues();
  v.runningProgram = std::string(56, 'p');
  v.terminalFile =
      "/usr/share/doc/telmox/examples/a-rather-long-folder-name/for-terminals/UTF8.PRM";
  v.printerDevice = "/var/spool/telmox/printer-of-the-office-on-the-second-floor";
  const std::vector<std::string> rows = StatusRows(v);
  ASSERT_LE(rows.size(), 24u);
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    EXPECT_LT(row.size(), 80u);
  }
  EXPECT_EQ(rows.back(), "Press any key to continue...");
  EXPECT_EQ(rows[4], "Running program:     " + std::string(56, 'p'));
  EXPECT_EQ(rows[7].substr(0, 39), "Terminal emulation:  /usr/share/doc/tel");
}

// Records what the screens ask of the engine.
class FakeHost : public PopupScreenHost {
 public:
  // Starts in a given screen mode and returns a fixed answer from every read, recording each call
  // in order in calls.
  FakeHost(PopupCanvas& c, uint8_t startMode, uint8_t startAnswer)
      : canvas(c), mode(startMode), answer(startAnswer) {}
  // Returns the mode that was current before the switch, so that LeavePopup can put it back.
  uint8_t EnterPopup() override {
    calls += "enter ";
    const uint8_t saved = mode;
    mode = ScreenPopup;
    return saved;
  }
  void LeavePopup(uint8_t saved) override {
    calls += "leave ";
    mode = saved;
  }
  // Captures canvas row 1 and the current mode at the moment the key is awaited. This proves the
  // screen was drawn, and the pop-up mode active, before the read.
  uint8_t ReadAnswer() override {
    calls += "read ";
    seenWhileReading = Trimmed(canvas, 1);
    modeWhileReading = mode;
    return answer;
  }
  PopupCanvas& canvas;
  uint8_t mode;
  uint8_t answer;
  std::string calls;
  std::string seenWhileReading;
  // 0xFF marks that ReadAnswer was never called.
  uint8_t modeWhileReading = 0xFF;
};

// The status screen is shown in popup mode and the starting mode is restored afterwards. Canvas
// rows start at 1, so StatusLines entry 5 lands on row 6. The 19 status lines plus the one wrapped
// continuation row put the prompt on row 20, and the cursor stays there.
TEST(Status, ShowStatusFromThePhysicalScreenSaysYes) {
  PopupCanvas c;
  FakeHost host(c, ScreenPhysical, 'x');
  ShowStatus(c, SampleValues(), host);
  EXPECT_EQ(host.calls, "enter read leave ");
  EXPECT_EQ(host.modeWhileReading, ScreenPopup);
  EXPECT_EQ(host.mode, ScreenPhysical) << "restored";
  EXPECT_EQ(host.seenWhileReading, "Telmox status information");
  EXPECT_EQ(Trimmed(c, 6), "Physical screen:     YES");
  // The character-stripping line is longer than a row: its last words go on the next,
  // under the values.
  EXPECT_EQ(Trimmed(c, 10),
            "Character stripping  Control characters converted.  High order characters");
  // The continuation row is indented by 21 blanks, the width of the label column, so the leftover
  // words line up under the values.
  EXPECT_EQ(Trimmed(c, 11), "                     unaffected.");
  EXPECT_EQ(Trimmed(c, 12), "Inactivity timeout:  OFF");
  EXPECT_EQ(Trimmed(c, 20), "Press any key to continue...");
  EXPECT_EQ(c.CursorRow(), 20);

  // The same canvas and values, but the host starts in logical mode. The Physical screen value
  // therefore follows the host's starting mode, not anything in StatusValues.
  FakeHost logical(c, ScreenLogical, 'x');
  ShowStatus(c, SampleValues(), logical);
  EXPECT_EQ(Trimmed(c, 6), "Physical screen:     NO");
}

// ShowKeyHelp hands back ReadAnswer's byte unchanged, including 0. The decoder tests treat 0 as a
// lost link.
TEST(KeyHelp, ShowKeyHelpReturnsTheAnswer) {
  PopupCanvas c;
  FakeHost host(c, ScreenLogical, '2');
  EXPECT_EQ(ShowKeyHelp(c, FkeyMode::Alt, host), '2');
  EXPECT_EQ(host.calls, "enter read leave ");
  EXPECT_EQ(host.mode, ScreenLogical);
  EXPECT_EQ(host.seenWhileReading.substr(host.seenWhileReading.size() - 5), "(Alt)");
  FakeHost lost(c, ScreenLogical, 0);
  EXPECT_EQ(ShowKeyHelp(c, FkeyMode::Shift, lost), 0);
}

}  // namespace
