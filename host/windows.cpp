// SPDX-License-Identifier: MIT
#include "host/windows.h"

#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace telmox {
namespace {

// Colour pairs: text and frame of each window.
short TextPair(HostWindow w) { return static_cast<short>(1 + 2 * static_cast<int>(w)); }
short FramePair(HostWindow w) { return static_cast<short>(2 + 2 * static_cast<int>(w)); }

constexpr WindowDefinition kDefinitions[4] = {
    // Log: white on red, frame yellow on red.
    {0, 0, 79, 9, COLOR_WHITE, COLOR_RED, true, COLOR_YELLOW, COLOR_RED, true, " Log "},
    // Configuration: yellow on blue, frame cyan on blue.
    {50, 10, 79, 24, COLOR_YELLOW, COLOR_BLUE, true, COLOR_CYAN, COLOR_BLUE, false,
     " Configuration "},
    // Status: blue on cyan, frame red on cyan.
    {0, 10, 49, 17, COLOR_BLUE, COLOR_CYAN, false, COLOR_RED, COLOR_CYAN, false,
     " Status window "},
    // User: blue on light grey, frame red on light grey.
    {0, 18, 49, 24, COLOR_BLUE, COLOR_WHITE, false, COLOR_RED, COLOR_WHITE, false,
     " User window "},
};

bool TerminalPresent() {
  const char* term = getenv("TERM");
  return term && *term && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
}

}  // namespace

const WindowDefinition& DefinitionOf(HostWindow w) { return kDefinitions[static_cast<int>(w)]; }

TextWindows::TextWindows() {
  if (!TerminalPresent()) return;
  SCREEN* s = newterm(nullptr, stdout, stdin);
  if (!s) return;
  screen_ = s;
  set_term(s);
  cbreak();  // Ctrl-C still ends host mode
  noecho();
  nonl();  // Enter reads as a carriage return
  nodelay(stdscr, TRUE);
  curs_set(0);
  // Monochrome screens (or too few colours): text black on light grey, frame light grey
  // on black.
  mono_ = !has_colors() || start_color() != OK || COLORS < 8;
  if (!mono_) {
    for (int i = 0; i < 4; ++i) {
      const auto w = static_cast<HostWindow>(i);
      const WindowDefinition& d = DefinitionOf(w);
      init_pair(TextPair(w), static_cast<short>(d.textFg), static_cast<short>(d.textBg));
      init_pair(FramePair(w), static_cast<short>(d.frameFg), static_cast<short>(d.frameBg));
    }
  }
  erase();
  refresh();
}

TextWindows::~TextWindows() {
  if (!screen_) return;
  for (State& s : state_) Destroy(s);
  if (!released_) endwin();
  delscreen(static_cast<SCREEN*>(screen_));
}

void TextWindows::Destroy(State& s) {
  if (s.inner) delwin(s.inner);
  if (s.frame) delwin(s.frame);
  s.inner = s.frame = nullptr;
}

void TextWindows::DrawFrame(HostWindow w) {
  State& s = state_[Index(w)];
  const WindowDefinition& d = DefinitionOf(w);
  const chtype frameAttr = mono_ ? A_NORMAL
                                 : (COLOR_PAIR(FramePair(w)) | (d.frameBright ? A_BOLD : 0));
  const chtype textAttr = mono_ ? A_REVERSE
                                : (COLOR_PAIR(TextPair(w)) | (d.textBright ? A_BOLD : 0));
  wbkgdset(s.frame, frameAttr | ' ');
  wattrset(s.frame, static_cast<int>(frameAttr));
  werase(s.frame);
  box(s.frame, 0, 0);
  const int width = d.right - d.left + 1;
  const int titleLen = static_cast<int>(std::string_view(d.title).size());
  const int at = (width - titleLen) / 2;
  mvwaddch(s.frame, 0, at - 1, ACS_RTEE);
  mvwaddstr(s.frame, 0, at, d.title);
  mvwaddch(s.frame, 0, at + titleLen, ACS_LTEE);
  wbkgd(s.inner, textAttr | ' ');
  wattrset(s.inner, static_cast<int>(textAttr));
}

void TextWindows::Open(HostWindow w) {
  State& s = state_[Index(w)];
  s.open = s.visible = true;
  s.order = ++nextOrder_;
  selected_ = w;
  if (!screen_) return;
  Destroy(s);
  const WindowDefinition& d = DefinitionOf(w);
  s.frame = newwin(d.bottom - d.top + 1, d.right - d.left + 1, d.top, d.left);
  if (s.frame) s.inner = derwin(s.frame, d.bottom - d.top - 1, d.right - d.left - 1, 1, 1);
  if (!s.frame || !s.inner) {
    Destroy(s);  // the terminal is smaller than the window: it is not drawn
    return;
  }
  scrollok(s.inner, TRUE);
  DrawFrame(w);
  wmove(s.inner, 0, 0);
  s.lineFull = false;
  Redraw();
}

void TextWindows::Close(HostWindow w) {
  State& s = state_[Index(w)];
  if (!s.open) return;
  s.open = s.visible = false;
  Destroy(s);
  Redraw();
}

void TextWindows::Clear(HostWindow w) {
  State& s = state_[Index(w)];
  if (!s.inner) return;
  werase(s.inner);
  wmove(s.inner, 0, 0);
  s.lineFull = false;
  Redraw();
}

void TextWindows::Hide(HostWindow w) {
  State& s = state_[Index(w)];
  if (!s.open || !s.visible) return;
  s.visible = false;
  Redraw();
}

void TextWindows::PutOnTop(HostWindow w) {
  State& s = state_[Index(w)];
  if (!s.open) return;
  s.visible = true;
  s.order = ++nextOrder_;
  Redraw();
}

void TextWindows::Write(std::string_view text) {
  State& s = state_[Index(selected_)];
  if (!s.inner) return;
  int rows, cols, y, x;
  getmaxyx(s.inner, rows, cols);
  (void)rows;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Escape sequences meant for the caller's terminal are not shown.
    if (escape_ == Escape::Start) {
      escape_ = c == '[' ? Escape::Csi : Escape::None;
      continue;
    }
    if (escape_ == Escape::Csi) {
      if (c >= 0x40 && c <= 0x7E) escape_ = Escape::None;
      continue;
    }
    if (c == 0x1B) {
      escape_ = Escape::Start;
      continue;
    }
    getyx(s.inner, y, x);
    if (c == '\r') {
      wmove(s.inner, y, 0);
      s.lineFull = false;
    } else if (c == 0x08) {
      if (s.lineFull) {
        s.lineFull = false;  // the cursor stayed on the last column
      } else if (x > 0) {
        wmove(s.inner, y, x - 1);
      }
    } else if (c >= 0x20 && c < 0x7F) {
      // No line wrap: text beyond the right edge is not shown.
      if (s.lineFull) continue;
      if (x < cols - 1) {
        waddch(s.inner, c);
      } else {
        // The last column: written without letting curses move to the next line.
        mvwaddch(s.inner, y, x, c);
        wmove(s.inner, y, x);
        s.lineFull = true;
      }
    }
    // Other control bytes (screen resets meant for the caller) are not shown.
  }
  if (s.visible && !released_) Redraw();
}

void TextWindows::NewLine() {
  State& s = state_[Index(selected_)];
  if (!s.inner) return;
  int rows, cols, y, x;
  getmaxyx(s.inner, rows, cols);
  (void)cols;
  getyx(s.inner, y, x);
  (void)x;
  s.lineFull = false;
  if (y >= rows - 1) {
    wscrl(s.inner, 1);
    wmove(s.inner, rows - 1, 0);
  } else {
    wmove(s.inner, y + 1, 0);
  }
  if (s.visible && !released_) Redraw();
}

void TextWindows::Redraw() {
  if (!screen_ || released_) return;
  werase(stdscr);
  wnoutrefresh(stdscr);
  // Lowest first, so the window on top is drawn last.
  std::array<size_t, 4> idx{0, 1, 2, 3};
  for (size_t i = 0; i < idx.size(); ++i)
    for (size_t j = i + 1; j < idx.size(); ++j)
      if (state_[idx[j]].order < state_[idx[i]].order) std::swap(idx[i], idx[j]);
  for (size_t i : idx) {
    State& s = state_[i];
    if (!s.visible || !s.frame) continue;
    touchwin(s.frame);
    wnoutrefresh(s.frame);
    touchwin(s.inner);
    wnoutrefresh(s.inner);
  }
  doupdate();
}

int TextWindows::ReadKey() {
  if (!screen_ || released_) return -1;
  const int c = wgetch(stdscr);
  if (c == ERR || c < 0 || c > 0xFF) return -1;
  return c == 0x7F ? 0x08 : c;  // the Backspace key as the line editor knows it
}

int TextWindows::KeyFd() const { return screen_ && !released_ ? STDIN_FILENO : -1; }

void TextWindows::FlushKeys() {
  if (screen_ && !released_) flushinp();
}

void TextWindows::Release(std::string_view raw) {
  if (!screen_) return;
  if (!released_) endwin();
  released_ = true;
  std::fwrite(raw.data(), 1, raw.size(), stdout);
  std::fflush(stdout);
}

void TextWindows::Restore() {
  if (!screen_ || !released_) return;
  released_ = false;
  // The session instance changed the terminal: reset the modes and paint everything anew.
  reset_prog_mode();
  cbreak();
  noecho();
  nonl();
  nodelay(stdscr, TRUE);
  curs_set(0);
  clearok(curscr, TRUE);
  Redraw();
}

}  // namespace telmox
