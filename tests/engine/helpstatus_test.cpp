// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/helpstatus.h"
#include "engine/screenmode.h"

using namespace telmox;

namespace {

std::string Trimmed(const PopupCanvas& c, int row) {
  std::string s = c.RowText(row);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(KeyHelp, FillsExactly24RowsWithThePromptLast) {
  PopupCanvas c;
  DrawKeyHelp(c, FkeyMode::Shift);
  const std::vector<std::string> lines = KeyHelpLines(FkeyMode::Shift);
  ASSERT_EQ(lines.size(), 24u);
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    std::string want = lines[row - 1];
    want.erase(want.find_last_not_of(' ') + 1);
    EXPECT_EQ(Trimmed(c, row), want);
    EXPECT_LE(lines[row - 1].size(), 80u);
  }
  EXPECT_EQ(Trimmed(c, 1),
            "Ch. Result   Ch. Result    Ch. Result    Ch. Result    Ch. Result (Shift)");
  EXPECT_EQ(Trimmed(c, 3), " A  Alt-A     N  Alt-N     Esc Escape     1  F1         !  Shift/Ctrl/Alt-F1");
  EXPECT_EQ(Trimmed(c, 21), "Break  Force Telmox to exit               p  Toggle physical screen");
  EXPECT_EQ(Trimmed(c, 24), "Enter your choice or Enter to exit:");
  EXPECT_EQ(c.CursorRow(), 24);
  EXPECT_EQ(c.CursorColumn(), 37) << "the cursor waits after the prompt";
  EXPECT_EQ(c.AttrAt(1, 1), 0x31);
  EXPECT_EQ(c.AttrAt(80, 24), 0x31);
}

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

TEST(Status, ValueForms) {
  struct Row {
    const char* name;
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusValues v = SampleValues();
    row.change(v);
    EXPECT_EQ(StatusLines(v)[row.line], row.text);
  }
}

// Records what the screens ask of the engine.
class FakeHost : public PopupScreenHost {
 public:
  FakeHost(PopupCanvas& c, uint8_t mode, uint8_t answer) : canvas(c), mode(mode), answer(answer) {}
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
  uint8_t modeWhileReading = 0xFF;
};

TEST(Status, ShowStatusFromThePhysicalScreenSaysYes) {
  PopupCanvas c;
  FakeHost host(c, ScreenPhysical, 'x');
  ShowStatus(c, SampleValues(), host);
  EXPECT_EQ(host.calls, "enter read leave ");
  EXPECT_EQ(host.modeWhileReading, ScreenPopup);
  EXPECT_EQ(host.mode, ScreenPhysical) << "restored";
  EXPECT_EQ(host.seenWhileReading, "Telmox status information");
  EXPECT_EQ(Trimmed(c, 6), "Physical screen:     YES");
  // The character-stripping line is longer than a row and runs on into the next.
  EXPECT_EQ(Trimmed(c, 11), "cted.");
  EXPECT_EQ(Trimmed(c, 12), "Inactivity timeout:  OFF");
  EXPECT_EQ(Trimmed(c, 20), "Press any key to continue...");
  EXPECT_EQ(c.CursorRow(), 20);

  FakeHost logical(c, ScreenLogical, 'x');
  ShowStatus(c, SampleValues(), logical);
  EXPECT_EQ(Trimmed(c, 6), "Physical screen:     NO");
}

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
