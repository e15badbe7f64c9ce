// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "common/cp437.h"

namespace telmox {
namespace {

// Runs `command` under /bin/sh with the console's slave as its terminal, pumps until the
// program has gone (at most 10 s), and leaves the console's screen behind.
void RunInConsole(Console& console, const std::string& command) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::ioctl(console.slave(), TIOCSCTTY, 0);
    ::dup2(console.slave(), 0);
    ::dup2(console.slave(), 1);
    ::dup2(console.slave(), 2);
    ::setenv("TERM", kConsoleTerm, 1);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  console.CloseSlave();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t got = 0;
  ApiRet rc = ApiRet::Ok;
  while (rc == ApiRet::Ok && std::chrono::steady_clock::now() < deadline) rc = console.Pump(100, &got);
  int status = 0;
  if (rc != ApiRet::BrokenPipe) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "program did not end: " << command;
  }
  // Every slave handle is closed: the program is ending.
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

struct Cell {
  uint8_t ch, attr;
};

Cell At(const ConsoleSnapshot& s, int row, int col) {
  const size_t p = 2u * (static_cast<size_t>(row) * s.columns + static_cast<size_t>(col));
  return {s.cells[p], s.cells[p + 1]};
}

std::string RowText(const ConsoleSnapshot& s, int row) {
  std::string t;
  for (int c = 0; c < s.columns; ++c) t += static_cast<char>(At(s, row, c).ch);
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

TEST(ConsoleTest, ColoursOfARealProgram) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  RunInConsole(console,
               "printf '\\033[31mR\\033[1;34mB\\033[0m\\033[42mG\\033[0m\\033[7mV\\033[0m"
               "\\033[5mK\\033[0m\\033[38;5;196mX\\033[38;2;0;0;255mY\\033[0m\\033[48;5;21mZ"
               "\\033[0m\\033[91mb\\033[0m\\033[1;7;33;44mW\\033[0m.'");
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  ASSERT_EQ(snap.cells.size(), 4000u);
  struct Row {
    const char* name;
    uint8_t ch, attr;
  };
  const Row rows[] = {
      {"red", 'R', 0x04},           {"bold blue", 'B', 0x09},  {"green background", 'G', 0x27},
      {"reverse", 'V', 0x70},       {"blink", 'K', 0x87},      {"256-colour red", 'X', 0x0C},
      {"RGB blue", 'Y', 0x09},      {"256-colour blue background", 'Z', 0x17},
      {"bright red", 'b', 0x0C},    {"bold yellow on blue, reversed", 'W', 0x69},
      {"plain", '.', 0x07},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(At(snap, 0, static_cast<int>(i)).ch, rows[i].ch);
    EXPECT_EQ(At(snap, 0, static_cast<int>(i)).attr, rows[i].attr);
  }
  EXPECT_EQ(snap.cursorRow, 0);
  EXPECT_EQ(snap.cursorCol, std::size(rows));
}

TEST(ConsoleTest, CharactersBecomeCp437) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  RunInConsole(console, "printf '\\342\\224\\214\\342\\224\\200\\342\\225\\227\\342\\224\\202"
                        "\\303\\251\\303\\234\\342\\226\\210\\342\\226\\221\\316\\261\\342\\202\\254"
                        "\\344\\270\\255!'");  // ┌─╗│éÜ█░α€中!
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  const uint8_t expected[] = {0xDA, 0xC4, 0xBB, 0xB3, 0x82, 0x9A, 0xDB, 0xB0, 0xE0, '?', '?', ' ', '!'};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(At(snap, 0, static_cast<int>(i)).ch, expected[i]);
  }
}

TEST(ConsoleTest, TerminfoProgramsDrawFaithfully) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  // Full-screen program habits: clear, alternate screen, absolute moves, colour by
  // terminfo, scroll region, hidden cursor.
  RunInConsole(console,
               "tput smcup; tput clear; tput cup 5 10; tput setaf 2; tput bold; printf X; "
               "tput sgr0; tput cup 24 0; printf bottom; tput csr 2 10; tput cup 10 0; "
               "printf '\\n'; tput csr 0 24; tput civis");
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  EXPECT_EQ(At(snap, 4, 10).ch, 'X');  // moved up by the scroll of rows 2-10
  EXPECT_EQ(At(snap, 4, 10).attr, 0x0A);
  EXPECT_EQ(RowText(snap, 24), "bottom");
  EXPECT_FALSE(snap.cursorVisible);

}

TEST(ConsoleTest, LongOutputScrolls) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  RunInConsole(console, "seq 1 1000");
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  EXPECT_EQ(RowText(snap, 0), "977");
  EXPECT_EQ(RowText(snap, 23), "1000");
  EXPECT_EQ(RowText(snap, 24), "");
  EXPECT_EQ(snap.cursorRow, 24);
  EXPECT_EQ(snap.cursorCol, 0);
}

TEST(ConsoleTest, SnapshotsWhileTheReaderFeeds) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  std::atomic<bool> done{false};
  std::thread snapshots([&] {
    ConsoleSnapshot snap;
    while (!done.load()) {
      console.Snapshot(snap);
      (void)console.KeyModes();
    }
  });
  RunInConsole(console, "seq 1 20000");
  done = true;
  snapshots.join();
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  EXPECT_EQ(RowText(snap, 23), "20000");
}

TEST(ConsoleTest, ConfigurableSizeAndEngineMessages) {
  Console console;
  ASSERT_EQ(console.Open(30, 100), ApiRet::Ok);
  struct winsize ws = {};
  ASSERT_EQ(::ioctl(console.slave(), TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_row, 30);
  EXPECT_EQ(ws.ws_col, 100);
  std::string echoed;
  console.SetEcho([&](const uint8_t* b, size_t n) { echoed.append(reinterpret_cast<const char*>(b), n); });
  console.Write("Telmox terminated.\nnext");
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  EXPECT_EQ(snap.cells.size(), 2u * 30 * 100);
  EXPECT_EQ(RowText(snap, 0), "Telmox terminated.");
  EXPECT_EQ(RowText(snap, 1), "next");
  EXPECT_EQ(echoed, "Telmox terminated.\r\nnext");
}

TEST(ConsoleTest, EmulatorRepliesGoToTheProgram) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  struct termios t;
  ASSERT_EQ(::tcgetattr(console.slave(), &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(console.slave(), TCSANOW, &t), 0);
  console.Write("\x1b[6n");  // cursor position report
  char reply[16] = {};
  ssize_t n = ::read(console.slave(), reply, sizeof reply);
  EXPECT_EQ(std::string(reply, n > 0 ? static_cast<size_t>(n) : 0u), "\x1b[1;1R");
}

// The key modes a program sets (DECCKM, DECKPAM) as the key encoder needs them.
TEST(ConsoleTest, KeyModesFollowTheProgram) {
  struct Row {
    const char* name;
    const char* printed;
    bool applicationCursor, applicationKeypad;
  };
  const Row rows[] = {
      {"nothing set", "", false, false},
      {"cursor keys on", "\\033[?1h", true, false},
      {"cursor keys on, then off", "\\033[?1h\\033[?1l", false, false},
      {"keypad on", "\\033=", false, true},
      {"keypad on, then off", "\\033=\\033>", false, false},
      {"both on", "\\033[?1h\\033=", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Console console;
    ASSERT_EQ(console.Open(), ApiRet::Ok);
    RunInConsole(console, std::string("printf '") + row.printed + "'");
    const KeyEncoderModes modes = console.KeyModes();
    EXPECT_EQ(modes.applicationCursor, row.applicationCursor);
    EXPECT_EQ(modes.applicationKeypad, row.applicationKeypad);
  }
}

// Asking for the key modes sends nothing to the program; the emulator's own replies
// still arrive, alone.
TEST(ConsoleTest, KeyModesSendNothingToTheProgram) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  struct termios t;
  ASSERT_EQ(::tcgetattr(console.slave(), &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(console.slave(), TCSANOW, &t), 0);
  console.Write("\x1b[?1h\x1b=");
  const KeyEncoderModes modes = console.KeyModes();
  EXPECT_TRUE(modes.applicationCursor);
  EXPECT_TRUE(modes.applicationKeypad);
  console.Write("\x1b[6n");
  char reply[32] = {};
  ssize_t n = ::read(console.slave(), reply, sizeof reply);
  EXPECT_EQ(std::string(reply, n > 0 ? static_cast<size_t>(n) : 0u), "\x1b[1;1R");
}

// A program that asks for cursor reports and never reads its input fills the terminal's
// input queue; the replies that no longer fit are dropped rather than stalling the reader,
// so the program's output keeps flowing and its end is seen.
TEST(ConsoleTest, UnreadRepliesDoNotStallTheConsole) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  RunInConsole(console, "stty raw -echo; yes \"$(printf '\\033[6n')\" | head -n 20000; printf done");
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  EXPECT_EQ(RowText(snap, snap.cursorRow).substr(0, 4), "done");
}

// The PC attribute of a cell drawn in the sixteen basic colours, by the Linux console's
// rule: a written cell takes its whole pen, an erased one (no character) its colours and
// blink, reversed only with the screen. The emulator reports the screen's reverse as
// each cell's; screenReversed says which it is.
uint8_t PcAttribute(const VTermScreenCell& cell, bool screenReversed) {
  auto pc = [](const VTermColor& c, bool isDefault, int dflt) {
    if (isDefault) return dflt;
    const int i = c.indexed.idx;
    return ((i & 1) << 2) | (i & 2) | ((i & 4) >> 2) | (i & 8);
  };
  ConsolePen pen;
  pen.foreground = static_cast<uint8_t>(pc(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), 7));
  pen.background = static_cast<uint8_t>(pc(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), 0) & 7);
  pen.bold = cell.attrs.bold;
  pen.underline = cell.attrs.underline != 0;
  pen.italic = cell.attrs.italic;
  pen.blink = cell.attrs.blink;
  pen.reverse = cell.attrs.reverse;
  if (cell.chars[0] != 0) return ConsoleAttribute(pen);
  pen.reverse = screenReversed;
  pen.foreground &= 7;
  pen.bold = pen.underline = pen.italic = false;
  return ConsoleAttribute(pen);
}

// Compares the console's cells and cursor with libvterm's screen layer fed the same bytes.
void ExpectSameScreen(Console& console, VTerm* vt, VTermScreen* screen, int step,
                      bool screenReversed) {
  ConsoleSnapshot snap;
  console.Snapshot(snap);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      // Behind a double-width character the console shows a blank in the character's
      // colours where the screen layer keeps the cell's old ones: compare the blank only.
      // Values beyond Unicode (libvterm 0.1.4 can leave them after some sequences) show
      // as a blank too.
      const bool rightHalf = cell.chars[0] == static_cast<uint32_t>(-1);
      const bool blank = cell.chars[0] == 0 || cell.chars[0] > 0x10FFFF;
      const uint8_t want = blank ? ' ' : UnicodeToCp437(cell.chars[0]);
      const uint8_t attr = PcAttribute(cell, screenReversed);
      if (At(snap, r, c).ch != want || (!rightHalf && At(snap, r, c).attr != attr)) {
        ADD_FAILURE() << "step " << step << " cell " << r << "," << c << " has "
                      << int(At(snap, r, c).ch) << "/" << int(At(snap, r, c).attr)
                      << " emulator " << cell.chars[0] << "/" << int(attr);
        return;
      }
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  EXPECT_EQ(snap.cursorRow, pos.row) << "step " << step;
  EXPECT_EQ(snap.cursorCol, pos.col) << "step " << step;
}

// A reference emulator: libvterm's own screen with an alternate screen; it notes whether
// the screen is reversed (DECSCNM).
struct ReferenceScreen {
  ReferenceScreen() {
    vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_REVERSE) static_cast<ReferenceScreen*>(user)->reversed = val->boolean != 0;
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~ReferenceScreen() { vterm_free(vt); }
  void Feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
  VTerm* vt;
  VTermScreen* screen;
  bool reversed = false;
};

// The console's own cells must equal a fresh read of libvterm's screen layer fed the same
// bytes, through scroll regions, inserts, deletes, screen swaps, reversed screens,
// protected cells, double-width lines and characters.
TEST(ConsoleTest, MirrorMatchesTheEmulator) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  ReferenceScreen reference;
  static const char* kPieces[] = {
      "\r\n", "\x1b[3;20r", "\x1b[r", "\x1b[L", "\x1b[3M", "\x1b[2@", "\x1b[4P", "\x1b[K",
      "\x1b[1J", "\x1b[2X", "\x1b[?1049h", "\x1b[?1049l", "\x1bM", "\x1b[5S", "\x1b[2T",
      "\x1b[31;44m", "\x1b[0m", "\x1b[1;7m", "\t", "\xe2\x94\x80", "\xc3\xa9", "\x1b[2J",
      "\x1b[?47h", "\x1b[?47l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[?5h", "\x1b[?5l",
      "\x1b[5;93;104m", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?2J", "\x1b[?1K", "\x1b[4h",
      "\x1b[4l", "\x1b#6", "\x1b#5", "\x1b#8", "\xe4\xb8\xad", "\x1b[?25l", "\x1b[?25h",
      "\x1b[2;3r\x1b[?6h", "\x1b[?6l", "\x1b" "7", "\x1b" "8", "\x1b" "c",
  };
  std::mt19937 rng(77);
  for (int step = 0; step < 5000 && !HasFailure(); ++step) {
    std::string bytes;
    const int pick = static_cast<int>(rng() % 80);
    if (pick < static_cast<int>(std::size(kPieces))) {
      bytes = kPieces[pick];
    } else if (pick < 63) {
      bytes = "\x1b[" + std::to_string(1 + rng() % 25) + ";" + std::to_string(1 + rng() % 80) + "H";
    } else {
      for (int i = 0, n = static_cast<int>(rng() % 90); i < n; ++i)
        bytes += static_cast<char>('!' + rng() % 90);
    }
    console.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    reference.Feed(bytes);
    if (rng() % 12 == 0) ExpectSameScreen(console, reference.vt, reference.screen, step, reference.reversed);  // after several writes
  }
}

// Random bytes, escape sequences with any parameters among them, never break the screen
// and leave it as the reference emulator has it.
TEST(ConsoleTest, RandomBytesKeepTheMirror) {
  Console console;
  ASSERT_EQ(console.Open(), ApiRet::Ok);
  ReferenceScreen reference;
  static const char kAlphabet[] = "\x1b\x1b\x1b[[[??;;0123456789999\"#%()7=>@ABCDEFGHJKLMPSTXZ`dfhlmnqrs\r\n\t\b"
                                  "\x07\x0e\x0f\x84\x85\x8d\x9b\xc3\xa9\xe4\xb8\xad" "abc ";
  std::mt19937 rng(5);
  for (int step = 0; step < 400 && !HasFailure(); ++step) {
    std::string bytes;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 64); i < n; ++i)
      bytes += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    console.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    reference.Feed(bytes);
    if (step % 20 == 19) ExpectSameScreen(console, reference.vt, reference.screen, step, reference.reversed);
  }
}

}  // namespace
}  // namespace telmox
