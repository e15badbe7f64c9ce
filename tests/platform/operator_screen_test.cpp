// SPDX-License-Identifier: MIT
// The operator's terminal as a pop-up screen, on a pty standing in for it: the session's
// output passes through, a pop-up takes the alternate screen and shows PC cells in colour,
// what the session writes meanwhile is held and shown when the pop-up ends, a program on
// its own alternate screen is drawn afresh, and the bell rings there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <string>
#include <vector>

#include "common/cp437.h"
#include "platform/kbdmonitor.h"

using namespace telmox;

namespace {

// The operator's terminal: a pty whose far side feeds a terminal emulator with an
// alternate screen.
class OperatorPty {
 public:
  OperatorPty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0) {
      termios t;
      tcgetattr(slave_, &t);
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
      fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~OperatorPty() {
    vterm_free(vt_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  int terminal() const { return slave_; }
  // Takes in everything written so far.
  void Pump() {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return;
      char buf[8192];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      raw.append(buf, static_cast<size_t>(n));
      vterm_input_write(vt_, buf, static_cast<size_t>(n));
    }
  }
  std::string Row(int row) {
    std::string text;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
      char buf[4];
      text.append(buf, EncodeUtf8(cell.chars[0] ? cell.chars[0] : U' ', buf));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  VTermScreenCell Cell(int row, int col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  std::string raw;

 private:
  int master_ = -1, slave_ = -1;
  VTerm* vt_;
  VTermScreen* screen_;
};

void Say(LocalOperatorScreen& screen, const std::string& text) {
  screen.SessionOutput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// 80 x 24 cells: a frame corner and text in bright white on blue on the first row.
std::vector<uint8_t> PopupCells(const std::string& text) {
  std::vector<uint8_t> cells(80 * 24 * 2);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x31;
  }
  cells[0] = 0xC9;
  cells[2] = 0xCD;
  for (size_t i = 0; i < text.size(); ++i) {
    cells[2 * (i + 2)] = static_cast<uint8_t>(text[i]);
    cells[2 * (i + 2) + 1] = 0x1F;
  }
  return cells;
}

TEST(LocalOperatorScreen, APopUpOverTheSessionGivesItBackWithWhatItWroteMeanwhile) {
  OperatorPty pty;
  LocalOperatorScreen screen;
  ConsoleSnapshot session;  // the program on its normal screen
  screen.Attach(
      pty.terminal(), [&](ConsoleSnapshot& s) { s = session; }, true);
  Say(screen, "session line 1\r\n");
  pty.Pump();
  EXPECT_EQ(pty.Row(0), "session line 1");

  ASSERT_TRUE(screen.OpenPopup());
  EXPECT_FALSE(screen.OpenPopup());  // one at a time
  const std::vector<uint8_t> cells = PopupCells("chat");
  screen.DrawPopup(cells.data(), 24, 80, 5, 7);
  Say(screen, "session line 2\r\n");
  pty.Pump();
  EXPECT_EQ(pty.Row(0), "\u2554\u2550chat");
  const VTermScreenCell c = pty.Cell(0, 2);
  EXPECT_TRUE(c.attrs.bold);
  EXPECT_EQ(c.fg.indexed.idx, 7);               // white (bold: bright)
  EXPECT_EQ(c.bg.indexed.idx, 4);               // blue
  EXPECT_EQ(pty.Cell(0, 0).fg.indexed.idx, 4);  // blue on cyan around it
  EXPECT_EQ(pty.Cell(0, 0).bg.indexed.idx, 6);
  EXPECT_EQ(pty.Row(1), "");
  screen.Bell();
  pty.Pump();
  EXPECT_NE(pty.raw.find('\a'), std::string::npos);

  screen.ClosePopup();
  pty.Pump();
  EXPECT_EQ(pty.Row(0), "session line 1");
  EXPECT_EQ(pty.Row(1), "session line 2");
  // Afterwards the session's output goes straight through again.
  Say(screen, "session line 3");
  pty.Pump();
  EXPECT_EQ(pty.Row(2), "session line 3");
}

// Whatever state host mode or an earlier session left the terminal in (a scrolling
// region, the cursor low on the screen, colours, the alternate screen), the session's
// picture starts at the top left in normal colours.
TEST(LocalOperatorScreen, EachSessionStartsAtTheTopOfAResetTerminal) {
  for (const char* before : {"", "\x1b[19;1Hhost window\r\n",
                             "\x1b[19;25r\x1b[19;1H\x1b[1;33;44mlog window\x1b[?6h",
                             "\x1b[?1049h\x1b[26;1H\x1b[?25l\x1b(0qqq"}) {
    SCOPED_TRACE(before);
    OperatorPty pty;
    ASSERT_EQ(write(pty.terminal(), before, std::string_view(before).size()),
              static_cast<ssize_t>(std::string_view(before).size()));
    pty.Pump();
    LocalOperatorScreen screen;
    screen.Attach(
        pty.terminal(), [](ConsoleSnapshot&) {}, true);
    Say(screen, "session line 1\r\nsession line 2");
    pty.Pump();
    EXPECT_EQ(pty.Row(0), "session line 1");
    EXPECT_EQ(pty.Row(1), "session line 2");
    for (int r = 2; r < 25; ++r) EXPECT_EQ(pty.Row(r), "") << r;
    const VTermScreenCell c = pty.Cell(0, 0);
    EXPECT_FALSE(c.attrs.bold);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
    // The whole screen scrolls.
    std::string lines;
    for (int i = 3; i <= 30; ++i) lines += "\r\nsession line " + std::to_string(i);
    Say(screen, lines);
    pty.Pump();
    EXPECT_EQ(pty.Row(0), "session line 6");
    EXPECT_EQ(pty.Row(24), "session line 30");
  }
}

TEST(LocalOperatorScreen, AProgramOnItsOwnAlternateScreenIsDrawnAfresh) {
  OperatorPty pty;
  LocalOperatorScreen screen;
  ConsoleSnapshot session;
  session.rows = 25;
  session.columns = 80;
  session.cells.assign(25 * 80 * 2, 0);
  for (size_t i = 0; i < session.cells.size(); i += 2) {
    session.cells[i] = ' ';
    session.cells[i + 1] = 0x07;
  }
  const std::string picture = "full-screen program";
  for (size_t i = 0; i < picture.size(); ++i)
    session.cells[2 * (80 * 3 + i)] = static_cast<uint8_t>(picture[i]);
  session.cursorRow = 3;
  session.cursorCol = 4;
  session.alternateScreen = true;
  screen.Attach(
      pty.terminal(), [&](ConsoleSnapshot& s) { s = session; }, true);
  Say(screen, "\x1b[?1049h\x1b[4;1Hold picture");
  pty.Pump();
  ASSERT_TRUE(screen.OpenPopup());
  const std::vector<uint8_t> cells = PopupCells("chat");
  screen.DrawPopup(cells.data(), 24, 80, 0, 0);
  Say(screen, "\x1b[4;1Hfull-screen program");  // what the snapshot shows now
  screen.ClosePopup();
  pty.Pump();
  EXPECT_EQ(pty.Row(3), picture);
  EXPECT_EQ(pty.Row(0), "");
  // Still on the alternate screen: the program leaving it shows the screen it left.
  Say(screen, "\x1b[?1049l");
  pty.Pump();
  EXPECT_EQ(pty.Row(3), "");
}

TEST(LocalOperatorScreen, WithoutATerminalThereIsNoPopUp) {
  LocalOperatorScreen screen;
  EXPECT_FALSE(screen.OpenPopup());
  screen.Attach(kNoHandle, nullptr, true);
  EXPECT_FALSE(screen.OpenPopup());
}

TEST(PcCellsToTerminal, ColoursAndCharactersForUtf8AndByteTerminals) {
  const uint8_t cells[] = {0xC9, 0x1F, 0xCD, 0x1F, 'a', 0x8C, 0x82, 0x07};
  EXPECT_EQ(PcCellsToTerminal(cells, 1, 4, 0, 3, true),
            "\x1b[1;1H\x1b[0;1;37;44m\xe2\x95\x94\xe2\x95\x90\x1b[0;1;5;31;40ma"
            "\x1b[0;37;40m\xc3\xa9\x1b[0m\x1b[1;4H");
  EXPECT_EQ(PcCellsToTerminal(cells, 1, 4, 0, 3, false),
            "\x1b[1;1H\x1b[0;1;37;44m+=\x1b[0;1;5;31;40ma\x1b[0;37;40m\xe9\x1b[0m\x1b[1;4H");
}

}  // namespace
