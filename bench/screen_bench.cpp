// SPDX-License-Identifier: MIT
// Screen benchmark: replays terminal workloads (a long listing, paging, an editor, a
// full-screen monitor, box drawing, a shell session, a man page in less, htop, watch)
// through the session console and the screen capture, and through tmux with a client on
// a pseudo-terminal, and prints per workload the bytes the program wrote, the bytes sent
// to the remote side (built-in ANSI description and sample/XTERM.PRM's), whether the
// caller's final picture is the session's, and the CPU time used.
//   screen_bench            run everything (tmux comparison when tmux is installed)
//   screen_bench NAME       run the workloads whose names start with NAME ("listing")
//   screen_bench --write W  write workload W to standard output (the program under test)
//   screen_bench --dump W   show what the capture sends for workload W, a line per round
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <vterm.h>

#include "common/cp437.h"
#include "engine/screen.h"
#include "platform/console.h"

using namespace telmox;
using WallClock = std::chrono::steady_clock;

namespace {

// Frames are written in order, each followed by DelayAfter(i). Add pushes a frame and its delay
// together, so delays stays index-aligned with frames. Workloads that push only frames leave
// delays empty and pause frameDelayMs after every frame.
struct Workload {
  const char* name;
  int frameDelayMs;  // pause between frames; 0 = as fast as possible
  std::vector<std::string> frames;
  std::vector<int> delays;  // when not empty: the pause after each frame instead

  void Add(std::string frame, int delayMs) {
    frames.push_back(std::move(frame));
    delays.push_back(delayMs);
  }
  int DelayAfter(size_t i) const { return delays.empty() ? frameDelayMs : delays[i]; }
};

// Linear congruential step: it updates the caller's seed in place and returns the new value. Each
// workload starts from a fixed seed, so every run replays identical bytes.
uint32_t Next(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

// Cursor position sequence; row and column are 1-based.
std::string At(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// A single frame, built until it reaches 10,000,000 bytes. The loop stops after the first line
// that crosses that size, so the frame is slightly larger. (i*7919) % 1000000 varies the size
// column from line to line.
Workload Listing() {
  Workload w{"listing 10MB", 0, {}, {}};
  std::string out;
  char line[128];
  for (int i = 0; out.size() < 10 * 1000 * 1000; ++i) {
    std::snprintf(line, sizeof line, "-rw-r--r-- 1 user staff %9d Dec 12 17:%02d file_%06d.txt\n",
                  (i * 7919) % 1000000, i % 60, i);
    out += line;
  }
  w.frames.push_back(out);
  return w;
}

Workload Paging() {
  Workload w{"paging", 20, {}, {}};
  uint32_t s = 1;
  for (int page = 0; page < 100; ++page) {
    // Each page clears the screen and writes 24 random lines of 20–79 characters, then a
    // reverse-video More prompt with the page number.
    std::string f = "\x1b[H\x1b[2J";
    for (int r = 0; r < 24; ++r) {
      int len = 20 + static_cast<int>(Next(s) % 60);
      // Next is called once per character to choose a space and a second time only for a letter,
      // so the seed's path depends on earlier choices.
      for (int i = 0; i < len; ++i) f += static_cast<char>(Next(s) % 6 == 0 ? ' ' : 'a' + Next(s) % 26);
      f += "\r\n";
    }
    f += "\x1b[7m--More--(" + std::to_string(page) + "%)\x1b[27m";
    w.frames.push_back(f);
  }
  return w;
}

// Indent of 0, 2, 4 or 6 spaces, then 2–9 words. Each word is preceded by a 256-colour,
// bold-green, 24-bit or reset sequence and followed by a reset.
std::string EditorLine(uint32_t& s) {
  static const char* kWords[] = {"int", "return", "if", "for", "while", "count", "buffer", "(", ")", "{", "}", ";"};
  std::string l;
  int indent = static_cast<int>(Next(s) % 4) * 2;
  l.append(static_cast<size_t>(indent), ' ');
  for (int i = 0, n = 2 + static_cast<int>(Next(s) % 8); i < n; ++i) {
    int colour = static_cast<int>(Next(s) % 4);
    l += colour == 0 ? "\x1b[38;5;33m" : colour == 1 ? "\x1b[1;32m" : colour == 2 ? "\x1b[38;2;200;120;0m" : "\x1b[0m";
    l += kWords[Next(s) % 12];
    l += "\x1b[0m ";
  }
  return l;
}

// typing: words typed at consecutive places of one line; scattered: each keystroke in
// another line, the worst case for an encoder without an insert-character sequence.
Workload Editor(bool typing) {
  // row and col track where the simulated editor's cursor is. Every frame ends by moving the
  // cursor back there after updating the step counter in the status line.
  Workload w{typing ? "editor typing" : "editor scatter", 15, {}, {}};
  int row = 1, col = 1;
  uint32_t s = 2;
  auto redraw = [&] {
    std::string f = "\x1b[H\x1b[2J";
    for (int r = 1; r <= 24; ++r) f += At(r, 1) + EditorLine(s) + "\x1b[K";
    f += At(25, 1) + "\x1b[7m main.c  [+]  line 1 of 400 \x1b[K\x1b[0m" + At(1, 1);
    return f;
  };
  // The first frame switches to the alternate screen (1049h) and draws the full window; the last
  // frame switches back.
  w.frames.push_back("\x1b[?1049h" + redraw());
  for (int i = 0; i < 200; ++i) {
    std::string f;
    // i % 50 == 49 is tested first, so steps 49, 99, … redraw the whole window rather than scroll,
    // even though they also satisfy i % 10 == 9.
    if (i % 50 == 49) {
      f = redraw();
    } else if (i % 10 == 9) {  // scroll the text window by one line
      // Sets the scroll region to rows 1–24 and sends LF at row 24, so only the text window
      // scrolls and the status line on row 25 stays. Then the region is reset.
      f = "\x1b[1;24r" + At(24, 1) + "\n" + EditorLine(s) + "\x1b[K\x1b[r";
    } else {  // type a character
      // In typing mode the insertion point moves only every 8th step, so characters land side by
      // side. In scatter mode every keystroke goes to a random place.
      if (!typing || i % 8 == 0) {
        row = 1 + static_cast<int>(Next(s) % 24);
        col = 1 + static_cast<int>(Next(s) % 60);
      }
      // Insert mode (4h) makes the typed character push the rest of the line right; 4l turns it
      // off again.
      f = At(row, col) + "\x1b[4h\x1b[33m" + static_cast<char>('a' + Next(s) % 26) + "\x1b[0m\x1b[4l";
      ++col;
    }
    f += At(25, 50) + "\x1b[7m" + std::to_string(i) + "\x1b[0m" + At(row, col);
    w.frames.push_back(f);
  }
  w.frames.push_back("\x1b[?1049l");
  return w;
}

// Thirty frames, each homing the cursor without clearing. Every line ends with
// erase-to-end-of-line, so shorter figures leave no stale digits.
Workload Monitor() {
  Workload w{"monitor", 100, {}, {}};
  uint32_t s = 3;
  for (int frame = 0; frame < 30; ++frame) {
    std::string f = "\x1b[H";
    char line[160];
    // frame / 60 and frame % 60 become the minutes and seconds of the clock.
    std::snprintf(line, sizeof line, "top - 17:%02d:%02d up 3 days, load average: 0.%02u, 0.%02u", frame / 60,
                  frame % 60, Next(s) % 100, Next(s) % 100);
    f += line + std::string("\x1b[K\r\n\x1b[7m  PID USER      PR  NI    VIRT    RES  %CPU %MEM  COMMAND\x1b[K\x1b[0m\r\n");
    for (int r = 0; r < 23; ++r) {
      std::snprintf(line, sizeof line, "%5d user      20   0 %7u %6u %5.1f %4.1f  proc%02d\x1b[K", 1000 + r * 37,
                    100000 + r * 1000, 5000 + r * 10, (Next(s) % 1000) / 10.0, (r * 3) / 10.0, r);
      f += line;
      // Two header lines plus 23 rows fill all 25 rows. A CR LF after the last row would scroll
      // the screen, so none is written.
      if (r < 22) f += "\r\n";
    }
    w.frames.push_back(f);
  }
  return w;
}

Workload Boxes() {
  Workload w{"box drawing", 5, {}, {}};
  uint32_t s = 4;
  for (int i = 0; i < 300; ++i) {
    std::string f;
    // Every 30th frame clears the screen; the boxes in between pile up.
    if (i % 30 == 0) f = "\x1b[0m\x1b[2J";
    // top is 1–18 and h is 3–7, so the bottom edge is at most row 24. left is 1–50 and wdt is
    // 10–29, so the right edge is at most column 78.
    int top = 1 + static_cast<int>(Next(s) % 18), left = 1 + static_cast<int>(Next(s) % 50);
    int h = 3 + static_cast<int>(Next(s) % 5), wdt = 10 + static_cast<int>(Next(s) % 20);
    // Random foreground 30–37 and background 40–47, after a reset.
    f += "\x1b[0;3" + std::to_string(Next(s) % 8) + ";4" + std::to_string(Next(s) % 8) + "m";
    std::string bar;
    for (int x = 0; x < wdt - 2; ++x) bar += "\u2500";
    f += At(top, left) + "\u250c" + bar + "\u2510";
    for (int y = 1; y < h - 1; ++y) f += At(top + y, left) + "\u2502" + std::string(static_cast<size_t>(wdt - 2), ' ') + "\u2502";
    f += At(top + h - 1, left) + "\u2514" + bar + "\u2518";
    // A label with non-ASCII characters inside the box, one row below its top and two columns in.
    f += At(top + 1, left + 2) + "\u00e9t\u00e9 \u2588\u2591";
    w.frames.push_back(f);
  }
  return w;
}

// --- Interactive workloads written as the programs themselves write to an xterm ---

const char* const kWords[] = {
    "the",     "screen", "line",   "file",     "buffer",  "output", "when",    "with",   "each",
    "program", "reads",  "writes", "pattern",  "option",  "default", "value",  "is",     "a",
    "to",      "of",     "and",    "matching", "input",   "standard", "lines", "shows",  "count",
    "only",    "not",    "after",  "before",   "context", "terminal", "colour", "given",  "may",
    "be",      "used",   "as",     "for",      "every",   "in",     "text",    "that",   "search"};

std::string Word(uint32_t& s) { return kWords[Next(s) % std::size(kWords)]; }

// A line of up to `width` characters of running text.
std::string Sentence(uint32_t& s, size_t width) {
  std::string l;
  for (;;) {
    std::string w = Word(s);
    if (l.size() + w.size() + 1 > width) break;
    if (!l.empty()) l += ' ';
    l += w;
  }
  return l;
}

// A shell session: commands typed key by key at a prompt, the shell echoing each key
// (readline: a backspace erases with BS and erase-to-end-of-line), and the commands'
// coloured output scrolling the screen.
Workload Shell() {
  Workload w{"shell", 0, {}, {}};
  const std::string prompt = "\x1b[01;32muser@build\x1b[00m:\x1b[01;34m~/src/telmox\x1b[00m$ ";
  // keyMs is the pause after each echoed key; thinkMs is the pause after a command's output and
  // the new prompt.
  const int keyMs = 110, thinkMs = 400;
  uint32_t s = 5;
  // A tab completes the word: the rest of it appears at once.
  auto type = [&](const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == '\b') {
        w.Add("\b\x1b[K", keyMs);
      } else if (keys[i] == '\t') {
        const size_t end = std::min(keys.find(' ', i), keys.size());
        w.Add(keys.substr(i + 1, end - i - 1), keyMs);
        i = end - 1;
      } else {
        w.Add(std::string(1, keys[i]), keyMs);
      }
    }
  };
  // After the keys, one frame carries Enter's CR LF, the command's output (LF-only lines, as
  // RawBytes assumes), and the next prompt.
  auto run = [&](const std::string& keys, const std::string& output) {
    type(keys);
    w.Add("\r\n" + output + prompt, thinkMs);
  };
  // Every 7th entry, starting at i == 3, is a directory coloured blue; the others are files named
  // from two words and ext.
  auto lsLong = [&](int n, const char* ext) {
    std::string o = "total " + std::to_string(n * 12) + "\n";
    for (int i = 0; i < n; ++i) {
      char line[160];
      const bool dir = i % 7 == 3;
      std::snprintf(line, sizeof line, "%s 1 user user %6u Dec %2d %02d:%02d ", dir ? "drwxr-xr-x" : "-rw-r--r--",
                    Next(s) % 40000, 1 + i % 12, Next(s) % 24, Next(s) % 60);
      o += line;
      o += dir ? "\x1b[01;34m" + Word(s) + "\x1b[0m\n" : Word(s) + "_" + Word(s) + ext + "\n";
    }
    return o;
  };
  w.Add("\x1b[H\x1b[2J" + prompt, thinkMs);
  run("ls", "\x1b[0m\x1b[01;34mbench\x1b[0m   CODE-MAP.md  \x1b[01;34mengine\x1b[0m  \x1b[01;34mfuzz\x1b[0m  "
            "\x1b[01;34mnetrelay\x1b[0m  README.md  \x1b[01;34mtests\x1b[0m  \x1b[01;34mtransfer\x1b[0m\n"
            "CMakeLists.txt  \x1b[01;34mcommon\x1b[0m  \x1b[01;34mhost\x1b[0m    \x1b[01;34mplatform\x1b[0m  "
            "\x1b[01;34msample\x1b[0m  \x1b[01;34mtools\x1b[0m   \x1b[01;34mvdmlink\x1b[0m\n");
  {
    std::string o = "On branch main\nChanges not staged for commit:\n"
                    "  (use \"git add <file>...\" to update what will be committed)\n";
    for (int i = 0; i < 6; ++i) o += "\t\x1b[31mmodified:   engine/" + Word(s) + ".cpp\x1b[m\n";
    o += "\nUntracked files:\n\t\x1b[31mengine/cursormove.cpp\x1b[m\n\n"
         "no changes added to commit (use \"git add\" and/or \"git commit -a\")\n";
    run("git status", o);
  }
  run("cd engine", "");
  run("ls -l", lsLong(28, ".cpp"));
  {
    std::string o;
    for (int i = 0; i < 15; ++i) {
      o += "\x1b[32m\x1b[K" + std::to_string(40 + i * 13) + "\x1b[m\x1b[K\x1b[36m\x1b[K:\x1b[m\x1b[K  void AnsiEncoder::\x1b[01;31m\x1b[K" +
           "Emit\x1b[m\x1b[K" + Word(s) + "(const uint8_t* " + Word(s) + ") {\n";
    }
    run("grep -n Emit ansi.cpp", o);
  }
  {
    std::string o;
    for (int i = 0; i < 12; ++i) {
      char line[160];
      std::snprintf(line, sizeof line, "[%3d%%] \x1b[32mBuilding CXX object engine/CMakeFiles/engine.dir/%s.cpp.o\x1b[0m\n",
                    8 * i + 3, Word(s).c_str());
      o += line;
    }
    o += "[100%] \x1b[32m\x1b[1mLinking CXX executable telmox\x1b[0m\n[100%] Built target telmox\n";
    run("make -j2", o);
  }
  {
    std::string o;
    for (int i = 0; i < 5; ++i) {
      char hash[16];
      std::snprintf(hash, sizeof hash, "%07x", Next(s) & 0xFFFFFFF);
      o += std::string("\x1b[33m") + hash + "\x1b[m " + Sentence(s, 60) + "\n";
    }
    // "gti" is typed, then erased by three backspaces before "git log" is typed.
    run("gti\b\b\bgit log --oneline -5", o);
  }
  run("clear", "\x1b[H\x1b[2J\x1b[3J");
  {
    std::string o;
    for (int i = 0; i < 20; ++i) o += Sentence(s, 20 + Next(s) % 55) + "\n";
    run("cat ../REA\tDME.md | head -20", o);
  }
  run("date", "Sat Dec 13 07:31:08 UTC 2025\n");
  // Up arrow: readline puts the previous command on the line; then it is edited.
  w.Add("date", 600);
  type("\b\b\b\bwc -l *.cpp");
  {
    std::string o;
    for (int i = 0; i < 9; ++i) o += "  " + std::to_string(100 + Next(s) % 400) + " " + Word(s) + ".cpp\n";
    o += " 2514 total\n";
    w.Add("\r\n" + o + prompt, thinkMs);
  }
  return w;
}

// The man page text of a made-up program as man formats it: bold headings and option
// names, underlined arguments, indented paragraphs.
std::vector<std::string> ManPage() {
  std::vector<std::string> lines;
  uint32_t s = 6;
  const char* const kHeadings[] = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                                    "EXAMPLES", "SEE ALSO"};
  lines.push_back("GREPLIKE(1)                      User Commands                     GREPLIKE(1)");
  lines.push_back("");
  for (const char* h : kHeadings) {
    lines.push_back(std::string("\x1b[1m") + h + "\x1b[0m");
    // Each heading gets 2–5 paragraphs. Under OPTIONS each paragraph opens with a bold option
    // line, and its text is indented 14 columns instead of 7.
    const int paragraphs = 2 + static_cast<int>(Next(s) % 4);
    for (int p = 0; p < paragraphs; ++p) {
      if (std::string(h) == "OPTIONS") {
        lines.push_back("       \x1b[1m-" + std::string(1, static_cast<char>('a' + Next(s) % 26)) + "\x1b[0m, \x1b[1m--" +
                        Word(s) + "\x1b[0m=\x1b[4m" + Word(s) + "\x1b[24m");
      }
      const int n = 2 + static_cast<int>(Next(s) % 5);
      for (int i = 0; i < n; ++i) {
        // Line width is 47–56, and a quarter of the lines end with an underlined word.
        std::string l = Sentence(s, 56 - Next(s) % 10);
        if (Next(s) % 4 == 0) l += " \x1b[4m" + Word(s) + "\x1b[24m";
        lines.push_back((std::string(h) == "OPTIONS" ? "              " : "       ") + l);
      }
      lines.push_back("");
    }
  }
  lines.push_back("GNU-ish 3.11                        2025-12-13                     GREPLIKE(1)");
  return lines;
}

// man greplike, paged in less: pages forward, a few lines one by one, a search with the
// matches highlighted, back to the top, and quit.
Workload ManLess() {
  Workload w{"man in less", 0, {}, {}};
  const std::vector<std::string> page = ManPage();
  const int rows = 24;
  const std::string prompt = "$ ";
  // The first page shows less's long reverse-video prompt; later positions show ':'.
  auto promptLine = [&](int top) {
    if (top == 0) return std::string("\x1b[7m Manual page greplike(1) line 1 (press h for help or q to quit)\x1b[27m\x1b[K");
    return std::string(":\x1b[K");
  };
  // Past the end of the text, less shows '~', as repaint and the scrolling frames do here.
  auto line = [&](int i) { return i < static_cast<int>(page.size()) ? page[static_cast<size_t>(i)] : std::string("~"); };
  auto repaint = [&](int top, const std::string& highlight) {
    std::string f = "\x1b[H\x1b[2J";
    for (int r = 0; r < rows; ++r) {
      std::string l = line(top + r);
      if (!highlight.empty()) {
        // After a replacement, the search resumes past the inserted sequences. 9 is the length of
        // "\x1b[7m" (4) plus "\x1b[27m" (5). For "input" found at 10, the next search starts at 10
        // + 5 + 9 = 24, just after the closing sequence.
        for (size_t at = l.find(highlight); at != std::string::npos; at = l.find(highlight, at + highlight.size() + 9)) {
          l.replace(at, highlight.size(), "\x1b[7m" + highlight + "\x1b[27m");
        }
      }
      f += l + "\r\n";
    }
    return f + promptLine(top);
  };
  w.Add("\x1b[H\x1b[2J" + prompt + "ls\r\nnotes.txt  src\r\n" + prompt, 300);
  for (char c : std::string("man greplike")) w.Add(std::string(1, c), 110);
  // Switches to the alternate screen, saves the window title (22;0;0t), turns on application
  // cursor keys and keypad, then shows the first page. 746 undoes these in reverse.
  w.Add("\r\n\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\r" + repaint(0, ""), 900);
  int top = 0;
  // Space: a page forward; the new lines are written at the bottom and scroll the screen.
  for (int p = 0; p < 4; ++p) {
    // A page forward erases the prompt line and writes the next 24 lines, each ending in LF. At
    // the bottom each LF scrolls the screen, so the old page scrolls away without a clear.
    std::string f = "\r\x1b[K";
    for (int i = 0; i < rows; ++i) f += line(top + rows + i) + "\n";
    top += rows;
    w.Add(f + promptLine(top), 800);
  }
  // Return: one line at a time.
  for (int i = 0; i < 8; ++i) {
    w.Add("\r\x1b[K" + line(top + rows) + "\n" + promptLine(top + 1), 180);
    ++top;
  }
  // A search: the pattern is typed on the prompt line, then the page is drawn again with
  // the matching line on top and every match highlighted; n finds the next.
  w.Add("\r\x1b[K/", 150);
  for (char c : std::string("input")) w.Add(std::string(1, c), 110);
  for (int n = 0; n < 3; ++n) {
    // Each n searches from the line after the current top for the next line containing "input".
    // When none is left, the remaining searches are skipped.
    int at = top + 1;
    while (at < static_cast<int>(page.size()) && page[static_cast<size_t>(at)].find("input") == std::string::npos) ++at;
    if (at >= static_cast<int>(page.size())) break;
    top = at;
    w.Add(repaint(top, "input"), 700);
  }
  w.Add(repaint(0, ""), 700);  // g: back to the top
  w.Add("\r\x1b[K\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t" + prompt, 300);
  return w;
}

// A screen of cells as a curses program keeps it: each cell a glyph (UTF-8) and the SGR
// parameters it is drawn with; Update writes the cells that changed since the last
// picture, as curses does: a cursor move to each changed run, colour changes, the text.
class CursesScreen {
 public:
  // A cell compares equal only when both its glyph and its SGR string match; the default cell is a
  // blank with no attributes.
  struct Cell {
    std::string glyph = " ";
    std::string sgr;
    bool operator==(const Cell&) const = default;
  };
  // now_ is the picture being drawn and shown_ is what the terminal is known to show. Both are
  // 80×25, indexed row·80 + column.
  CursesScreen() : now_(80 * 25), shown_(80 * 25) {}

  // Only now_ is reset. The next Update therefore still compares against the last picture sent and
  // emits just the cells that differ.
  void Clear() { now_.assign(80 * 25, Cell{}); }
  // Writes ASCII text (or one UTF-8 glyph per cell for `glyphs`) at row, col.
  void Put(int row, int col, const std::string& text, const std::string& sgr = "") {
    // The lead byte decides how many bytes form one glyph (≥0xF0 four, ≥0xE0 three, ≥0xC0 two).
    // Text is clipped at column 80 and never wraps. The row is not range-checked.
    for (size_t i = 0; i < text.size() && col < 80;) {
      size_t len = 1;
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
      now_[static_cast<size_t>(row * 80 + col++)] = Cell{text.substr(i, len), sgr};
      i += len;
    }
  }
  void Fill(int row, int col, int n, const std::string& sgr) { Put(row, col, std::string(static_cast<size_t>(n), ' '), sgr); }

  // The bytes curses sends to bring the terminal from the last picture to this one, and
  // the cursor left at (row, col) (0-based).
  std::string Update(int curRow, int curCol) {
    // pen is the SGR currently in effect on the terminal. Each change sends a reset followed by
    // the new parameters, so attributes never accumulate. atRow/atCol is where the terminal cursor
    // rests after the last glyph, so a run of adjacent changed cells needs one cursor move.
    // Example: changes at columns 3, 4 and 6 of row 0 send a move to (1,4), two glyphs, then a
    // move to (1,7).
    std::string out;
    std::string pen;
    int atRow = -1, atCol = -1;
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        const size_t i = static_cast<size_t>(r * 80 + c);
        if (now_[i] == shown_[i]) continue;
        if (r != atRow || c != atCol) out += At(r + 1, c + 1);
        if (now_[i].sgr != pen) {
          pen = now_[i].sgr;
          out += "\x1b[0" + (pen.empty() ? "" : ";" + pen) + "m";
        }
        out += now_[i].glyph;
        shown_[i] = now_[i];
        atRow = r;
        atCol = c + 1;
      }
    }
    // Resets the attributes so the final cursor move and any later output are not drawn in the
    // last pen.
    if (!pen.empty()) out += "\x1b[0m";
    return out + At(curRow + 1, curCol + 1);
  }

 private:
  std::vector<Cell> now_, shown_;
};

// htop: meters, the process list with its selection bar, the function-key line; the
// figures change every 1.5 s and the selection moves in between.
Workload Htop() {
  Workload w{"htop", 0, {}, {}};
  CursesScreen scr;
  uint32_t s = 7;
  struct Proc {
    int pid;
    std::string user, cmd;
    double cpu;
    unsigned time;
  };
  std::vector<Proc> procs;
  const char* const kCmds[] = {"/usr/lib/xorg/Xorg -core :0", "telmox -l 3 -t XTERM.PRM", "sshd: user@pts/0",
                               "/usr/bin/python3 monitor.py", "bash", "htop", "systemd --user", "cron -f",
                               "/usr/sbin/rsyslogd -n", "tmux new -s work", "vim engine/ansi.cpp",
                               "make -j2", "cc1plus -quiet engine/screen.cpp", "sleep 600", "less README.md",
                               "dbus-daemon --session", "agetty tty1", "journald"};
  // 24 processes are made, but only the first 18 after sorting are drawn.
  for (int i = 0; i < 24; ++i) {
    procs.push_back({300 + static_cast<int>(Next(s) % 9000), i % 5 == 0 ? "root" : "user",
                     kCmds[static_cast<size_t>(i) % std::size(kCmds)], 0, Next(s) % 5000});
  }
  int selected = 0;
  unsigned cpuPct[2] = {0, 0};
  char tasks[8] = "", load[32] = "";
  auto draw = [&](bool refresh, int clock) {
    if (refresh) {
      for (Proc& p : procs) {
        // Per-process CPU is 0–9.99 or 0–99.9, chosen at random. The running time grows by its
        // whole part each refresh.
        p.cpu = (Next(s) % 1000) / (Next(s) % 3 == 0 ? 10.0 : 100.0);
        p.time += static_cast<unsigned>(p.cpu);
      }
      // Stable, so processes with equal CPU keep their previous order and do not swap rows between
      // refreshes.
      std::stable_sort(procs.begin(), procs.end(), [](const Proc& a, const Proc& b) { return a.cpu > b.cpu; });
      for (unsigned& pct : cpuPct) pct = Next(s) % 700;
      std::snprintf(tasks, sizeof tasks, "%u", 90 + Next(s) % 10);
      std::snprintf(load, sizeof load, "0.%02u 0.%02u 0.%02u", Next(s) % 100, Next(s) % 100, Next(s) % 100);
    }
    scr.Clear();
    for (int c = 0; c < 2; ++c) {
      char txt[16];
      std::snprintf(txt, sizeof txt, "%4.1f%%", cpuPct[c] / 10.0);
      // cpuPct is in tenths of a percent (0–699). The bar has up to 30 slots per 100 %: for 450
      // (45.0 %), bars = 13, of which 8 are green and 5 red.
      const int bars = static_cast<int>(cpuPct[c] * 30 / 1000);
      scr.Put(c, 3, std::to_string(c), "36");
      scr.Put(c, 4, "[", "1");
      scr.Put(c, 5, std::string(static_cast<size_t>(bars * 2 / 3), '|'), "32");
      scr.Put(c, 5 + bars * 2 / 3, std::string(static_cast<size_t>(bars - bars * 2 / 3), '|'), "31");
      scr.Put(c, 35, txt, "1;30");
      scr.Put(c, 40, "]", "1");
    }
    scr.Put(2, 2, "Mem", "36");
    scr.Put(2, 5, "[", "1");
    scr.Put(2, 6, "||||||||||||||||||", "32");
    scr.Put(2, 24, "||||", "34");
    scr.Put(2, 28, "1.42G/3.84G", "1;30");
    scr.Put(2, 40, "]", "1");
    scr.Put(3, 2, "Swp", "36");
    scr.Put(3, 5, "[", "1");
    scr.Put(3, 31, "0K/2.00G", "1;30");
    scr.Put(3, 40, "]", "1");
    char text[96];
    scr.Put(0, 44, "Tasks: ", "36");
    scr.Put(0, 51, tasks, "1;36");
    scr.Put(0, 53, ", 312 thr; 2 running", "36");
    scr.Put(1, 44, "Load average: ", "36");
    scr.Put(1, 58, load, "1;36");
    std::snprintf(text, sizeof text, "3 days, 04:%02d:%02d", clock / 60, clock % 60);
    scr.Put(2, 44, "Uptime: ", "36");
    scr.Put(2, 52, text, "1;36");
    scr.Fill(5, 0, 80, "30;42");
    scr.Put(5, 0, "  PID USER      PRI  NI  VIRT   RES   SHR S CPU% MEM%   TIME+  Command", "30;42");
    for (int r = 0; r < 18; ++r) {
      const Proc& p = procs[static_cast<size_t>(r)];
      std::snprintf(text, sizeof text, "%5d %-9s  20   0  %4uM  %4uM  %4uM %s %4.1f  %3.1f  %2u:%02u.%02u ", p.pid,
                    p.user.c_str(), 100 + p.pid % 800, 10 + p.pid % 90, 5 + p.pid % 40, p.cpu > 5 ? "R" : "S", p.cpu,
                    (p.pid % 50) / 10.0, p.time / 6000, p.time / 100 % 60, p.time % 100);
      const bool sel = r == selected;
      if (sel) scr.Fill(6 + r, 0, 80, "30;46");
      scr.Put(6 + r, 0, text, sel ? "30;46" : "");
      // The command starts right after the formatted columns, in the selection colour or bold when
      // the process uses over 5 % CPU.
      scr.Put(6 + r, static_cast<int>(std::strlen(text)), p.cmd, sel ? "30;46" : (p.cpu > 5 ? "1" : ""));
    }
    const char* const kKeys[] = {"Help  ", "Setup ", "Search", "Filter", "Tree  ", "SortBy", "Nice -", "Nice +",
                                 "Kill  ", "Quit  "};
    int col = 0;
    for (int k = 0; k < 10; ++k) {
      const std::string key = "F" + std::to_string(k + 1);
      scr.Put(24, col, key);
      col += static_cast<int>(key.size());
      scr.Put(24, col, kKeys[k], "30;46");
      col += 6;
    }
  };
  w.Add("$ htop\r\n", 200);
  draw(true, 0);
  // Enters the alternate screen, sets the scroll region to all 25 rows, resets charset and
  // attributes, turns insert mode off and autowrap on, and clears. After a clear the terminal is
  // blank like shown_, so the first Update sends only non-blank cells.
  w.Add("\x1b[?1049h\x1b[22;0;0t\x1b[1;25r\x1b(B\x1b[m\x1b[4l\x1b[?7h\x1b[H\x1b[2J" + scr.Update(24, 79), 500);
  for (int step = 1; step <= 18; ++step) {
    const bool refresh = step % 3 == 0;
    // Steps that are not refreshes move the selection: one row down before step 10, then one row
    // up, since adding 17 modulo 18 equals subtracting 1.
    if (!refresh) selected = (selected + (step < 10 ? 1 : 17)) % 18;  // arrow keys down, then up
    draw(refresh, step / 2);
    w.Add(scr.Update(24, 79), 500);
  }
  w.Add("\x1b[?1049l\x1b[23;0;0t$ ", 200);
  return w;
}

// watch -n 0.5 on a table of network counters: the header's clock and a few numbers
// change every half second.
Workload Watch() {
  Workload w{"watch", 0, {}, {}};
  CursesScreen scr;
  uint32_t s = 8;
  unsigned long long rx[6], tx[6];
  for (int i = 0; i < 6; ++i) {
    rx[i] = 1000000ull + Next(s) % 90000000;
    tx[i] = 1000000ull + Next(s) % 90000000;
  }
  w.Add("$ watch -n 0.5 netstat -i\r\n", 200);
  for (int frame = 0; frame < 18; ++frame) {
    scr.Clear();
    char text[96];
    // The clock is right-aligned by starting it at column 80 minus its length. It changes every
    // second frame, i.e. every second.
    std::snprintf(text, sizeof text, "build: Sat Dec 13 07:%02d:%02d 2025", 40 + frame / 120, frame / 2 % 60);
    scr.Put(0, 0, "Every 0.5s: netstat -i");
    scr.Put(0, 80 - static_cast<int>(std::strlen(text)), text);
    scr.Put(2, 0, "Kernel Interface table");
    scr.Put(3, 0, "Iface      MTU    RX-OK RX-ERR RX-DRP RX-OVR    TX-OK TX-ERR TX-DRP TX-OVR Flg");
    const char* const kIf[] = {"eth0", "eth1", "lo", "tun0", "wlan0", "docker0"};
    for (int i = 0; i < 6; ++i) {
      // eth0's counters grow faster than the others. The printed values are taken modulo
      // 100,000,000 so they fit their 8-column fields.
      rx[i] += Next(s) % (i == 0 ? 4000 : 60);
      tx[i] += Next(s) % (i == 0 ? 3000 : 40);
      std::snprintf(text, sizeof text, "%-8s %5d %8llu      0      0 0      %8llu      0      0      0 BMRU", kIf[i],
                    i == 2 ? 65536 : 1500, rx[i] % 100000000, tx[i] % 100000000);
      scr.Put(4 + i, 0, text);
    }
    // Only the first frame enters the alternate screen. Later frames are just the cells Update
    // finds changed.
    w.Add((frame == 0 ? "\x1b[?1049h\x1b[22;0;0t\x1b[1;25r\x1b[H\x1b[2J" : "") + scr.Update(0, 79), 500);
  }
  w.Add("\x1b[?1049l\x1b[23;0;0t$ ", 200);
  return w;
}

std::vector<Workload> AllWorkloads() {
  // The names here are what --write matches exactly and what --dump and the NAME argument match as
  // prefixes. Each call builds every workload again, the 10 MB listing included.
  return {Listing(), Paging(), Editor(true), Editor(false), Monitor(), Boxes(), Shell(), ManLess(), Htop(), Watch()};
}

// Runs in the child whose output is under test. Writes each frame in pieces of at most 64 KiB,
// looping over partial writes, then sleeps the frame's delay. Returns 1 when a write fails and 2
// when no workload has this exact name.
int WriteWorkload(const char* name) {
  for (const Workload& w : AllWorkloads()) {
    if (std::string(w.name) != name) continue;
    for (size_t i = 0; i < w.frames.size(); ++i) {
      const std::string& f = w.frames[i];
      for (size_t off = 0; off < f.size();) {
        ssize_t n = ::write(1, f.data() + off, std::min<size_t>(65536, f.size() - off));
        if (n <= 0) return 1;
        off += static_cast<size_t>(n);
      }
      if (w.DelayAfter(i) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(w.DelayAfter(i)));
    }
    return 0;
  }
  return 2;
}

// Counts each LF twice to match what the terminal driver delivers. For example "ab\n" counts 4
// bytes.
size_t RawBytes(const Workload& w) {
  size_t n = 0;
  for (const std::string& f : w.frames) {
    n += f.size();
    for (char c : f) n += c == '\n';  // the terminal driver sends LF as CR LF
  }
  return n;
}

// User plus system CPU of the whole process, all threads included.
double ProcessCpuSeconds() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread only.
double ThreadCpuSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Counts the bytes a capture sends, both flushed text and packets, and discards them.
class CountingOutput : public ScreenOutput {
 public:
  void Flush(const uint8_t*, size_t count) override { bytes += count; }
  void WritePacket(const uint8_t*, size_t h, const uint8_t*, size_t b) override { bytes += h + b; }
  std::atomic<size_t> bytes{0};
};

// The caller's terminal for the fidelity check: a second emulator fed the link's bytes
// (code page 437), whose picture is compared with the session's at the end.
class RemoteScreen : public ScreenOutput {
 public:
  // A libvterm terminal of the console's size that takes UTF-8 input, reset to its initial state.
  RemoteScreen() : vt_(vterm_new(kConsoleRows, kConsoleColumns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~RemoteScreen() override { vterm_free(vt_); }
  void Flush(const uint8_t* data, size_t count) override {
    bytes += count;
    if (dump != nullptr) dump->append(reinterpret_cast<const char*>(data), count);
    std::string utf8;
    for (size_t i = 0; i < count; ++i) {
      char buf[4];
      // Bytes below 0x7F, including control characters and escape sequences, pass through
      // unchanged. 0x7F and above are code page 437 glyphs, converted to UTF-8 so libvterm shows
      // the same character.
      if (data[i] < 0x7F) {
        utf8 += static_cast<char>(data[i]);
      } else {
        utf8.append(buf, Cp437ToUtf8(data[i], buf));
      }
    }
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  void WritePacket(const uint8_t*, size_t h, const uint8_t*, size_t b) override { bytes += h + b; }

  // Cells (all but the bottom-right one) and cursor that differ from the session's
  // picture; a blank only shows its background.
  int Differences(const ConsoleSnapshot& ref) const {
    int diffs = 0;
    for (int r = 0; r < ref.rows; ++r) {
      for (int c = 0; c < ref.columns; ++c) {
        if (r == ref.rows - 1 && c == ref.columns - 1) continue;
        const size_t i = 2u * (static_cast<size_t>(r) * ref.columns + static_cast<size_t>(c));
        const uint8_t ch = ref.cells[i], attr = ref.cells[i + 1];
        const char32_t want = ch < 0x20 ? AnsiEncoder::ConvertChar(ch, attr) : Cp437ToUnicode(ch);
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        const char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
        const uint8_t fg = Pc(cell.fg, 7, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
        const uint8_t bg = Pc(cell.bg, 0, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
        const uint8_t gotAttr =
            static_cast<uint8_t>(fg | (cell.attrs.bold ? 8 : 0) | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
        const bool same = want == got && (want == U' ' ? ((gotAttr ^ attr) & 0x70) == 0 : gotAttr == attr);
        diffs += same ? 0 : 1;
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return diffs + (pos.row != ref.cursorRow || pos.col != ref.cursorCol ? 1 : 0);
  }

  std::atomic<size_t> bytes{0};
  std::string* dump = nullptr;  // when set, collects the stream

 private:
  // libvterm's indexed colours use ANSI order (bit 0 red, bit 2 blue) and the attribute uses PC
  // order (bit 0 blue, bit 2 red), so bits 0 and 2 are swapped. ANSI 1 (red) becomes 4. Bright
  // indexes drop to their low three bits. Default or non-indexed colours give dflt.
  static uint8_t Pc(const VTermColor& c, uint8_t dflt, bool isDefault) {
    if (isDefault || !VTERM_COLOR_IS_INDEXED(&c)) return dflt;
    const uint8_t i = c.indexed.idx & 7;
    return static_cast<uint8_t>(((i & 1) << 2) | (i & 2) | ((i & 4) >> 2));
  }
  VTerm* vt_;
  VTermScreen* screen_;
};

// The session's screen as the capture takes it. With snapshotEachRound false it serves
// the snapshot another source took last (two captures of one picture).
class ConsoleSource : public ScreenSources {
 public:
  explicit ConsoleSource(Console& c) : console_(c) {}
  // A source built with shared never snapshots the console; it serves whatever the other source
  // took last. This works only if the other source's Logical runs first in each round.
  ConsoleSource(Console& c, const ConsoleSnapshot& shared) : console_(c), shared_(&shared) {}
  SourceImage Logical() override {
    if (shared_ == nullptr) console_.Snapshot(snap_);
    const ConsoleSnapshot& snap = shared_ ? *shared_ : snap_;
    SourceImage s;
    // The image points into the snapshot's storage, so it stays valid only until that snapshot is
    // next refreshed.
    s.cells = snap.cells.data();
    s.length = static_cast<uint32_t>(snap.cells.size());
    s.columns = snap.columns;
    s.cursorRow = snap.cursorRow;
    s.cursorCol = snap.cursorCol;
    return s;
  }
  SourceImage Popup() override { return Logical(); }
  void SessionLost() override {}
  const ConsoleSnapshot& snapshot() const { return snap_; }

 private:
  Console& console_;
  ConsoleSnapshot snap_;
  const ConsoleSnapshot* shared_ = nullptr;
};

// In the child: a new session, the pty slave as controlling terminal and as stdin, stdout and
// stderr, and TERM set to the console's terminal type. An exec failure exits with 127. The parent
// gets the child's pid.
pid_t StartOnPty(int slave, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::setenv("TERM", kConsoleTerm, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

struct Figures {
  size_t linkBytes = 0;
  size_t xtermBytes = 0;  // the same rounds encoded for sample/XTERM.PRM's terminal
  double cpu = 0;
  double seconds = 0;
  // readerCpu is the console reader thread's CPU. screenCpu is the capture thread's CPU without
  // the xterm capture's share.
  double readerCpu = 0, screenCpu = 0;
  int wrongCells = 0;  // cells where the caller's final picture differs from the session's
};

// Prints the bytes of one round readably, on one line (for --dump).
void PrintRound(const std::string& bytes) {
  std::string line;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x1B) {
      line += "\\e";
    } else if (c < 0x20 || c == 0x7F) {
      line += '^';
      line += static_cast<char>(c ^ 0x40);
    } else if (c == '\\' || c == '^') {
      line += '\\';
      line += static_cast<char>(c);
    } else {
      line += static_cast<char>(c);
    }
  }
  std::printf("%4zu %s\n", bytes.size(), line.c_str());
}

// One replay through the session console: the built-in ANSI description's capture and,
// from the same snapshots, the xterm description's (its CPU is left out of the figures).
Figures RunTelmox(const std::string& self, const Workload& w, bool dump = false) {
  Console console;
  if (console.Open() != ApiRet::Ok) return {};
  RemoteScreen out;
  std::string round;
  if (dump) out.dump = &round;
  CountingOutput xtermOut;
  ConsoleSource source(console);
  // Built from source's snapshot, so the xterm capture encodes exactly the picture the ANSI
  // capture took in the same round.
  ConsoleSource sameSource(console, source.snapshot());
  ScreenFlags flags, xtermFlags;
  ScreenCapture capture(DefaultTerminalParams(), out, source, nullptr, flags, 8192);
  ScreenCapture xterm(XtermTerminalParams(), xtermOut, sameSource, nullptr, xtermFlags, 8192);
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = WallClock::now();
  pid_t pid = StartOnPty(console.slave(), {self, "--write", w.name});
  // After the parent closes its copy of the slave, only the child holds it, so Pump stops
  // succeeding once the program has exited.
  console.CloseSlave();
  std::atomic<bool> done{false};
  Figures f;
  double xtermCpu = 0;
  std::thread reader([&] {
    size_t got = 0;
    // Pumps the program's output into the console until Pump stops returning Ok.
    while (console.Pump(1000, &got) == ApiRet::Ok) {
    }
    f.readerCpu = ThreadCpuSeconds();
    done = true;
  });
  std::thread screen([&] {
    (void)capture.Start();
    (void)xterm.Start();
    for (;;) {
      // finished is read before the round. A round that starts after the reader is done therefore
      // sees all the output; if that round also reports idle, the loop ends.
      const bool finished = done.load();
      const bool idle = capture.Round();
      // round collects what the ANSI capture sent during this round, and only when dumping.
      if (!round.empty()) PrintRound(round);
      round.clear();
      const double x0 = ThreadCpuSeconds();
      xterm.Round();
      // The xterm capture's CPU is measured here and subtracted from the figures, so they cover
      // the ANSI capture alone.
      xtermCpu += ThreadCpuSeconds() - x0;
      if (finished && idle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // updateDelay
    }
    // ThreadCpuSeconds is the thread's total since it started, so subtracting the xterm share
    // leaves the ANSI capture's CPU.
    f.screenCpu = ThreadCpuSeconds() - xtermCpu;
  });
  reader.join();
  screen.join();
  int status;
  ::waitpid(pid, &status, 0);
  f.seconds = std::chrono::duration<double>(WallClock::now() - t0).count();
  // The process total covers both threads, the waiting main thread and child set-up, less the
  // xterm capture's CPU.
  f.cpu = ProcessCpuSeconds() - cpu0 - xtermCpu;
  f.linkBytes = out.bytes;
  f.xtermBytes = xtermOut.bytes;
  // Compared after both threads have joined, against the snapshot the last ANSI round took.
  f.wrongCells = out.Differences(source.snapshot());
  return f;
}

double ProcCpuSeconds(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* fp = std::fopen(path, "r");
  if (!fp) return 0;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
  std::fclose(fp);
  buf[n] = 0;
  // The command name in parentheses may contain spaces or ')', so fields are parsed from after the
  // last ')'. p + 2 skips ") ".
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state(3) ... utime(14) stime(15).
  std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// Reads the client's terminal until it has been quiet for quietMs.
void DrainUntilQuiet(int master, std::atomic<size_t>& count, int quietMs) {
  auto last = count.load();
  auto quietSince = WallClock::now();
  while (WallClock::now() - quietSince < std::chrono::milliseconds(quietMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (count.load() != last) {
      last = count.load();
      quietSince = WallClock::now();
    }
  }
  (void)master;
}

bool RunTmux(const std::string& self, const Workload& w, Figures* f) {
  // A private server name (-L) and no config file keep this run apart from any other tmux server.
  // Any server left by an earlier run is killed first.
  const std::string tmux = "tmux -L telmoxbench -f /dev/null";
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  // The pane's program waits on channel "go" before writing the workload, then signals "done" and
  // sleeps. The pane stays open, so the measured bytes are only the workload's drawing.
  const std::string body = tmux + " wait-for go; " + self + " --write '" + w.name + "'; " + tmux +
                           " wait-for -S done; sleep 600";
  if (std::system((tmux + " new-session -d -x 80 -y 25 \"" + body + "\"").c_str()) != 0) return false;
  // Turns the status line off, so its drawing adds no bytes to the count.
  std::system((tmux + " set -g status off").c_str());
  const pid_t server = static_cast<pid_t>(std::atoi(Capture(tmux + " display -p '#{pid}'").c_str()));
  int master = -1, slave = -1;
  struct winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  // A real client attached on an 80×25 pty, so the bytes counted are what tmux sends to a
  // terminal.
  pid_t client = StartOnPty(slave, {"tmux", "-L", "telmoxbench", "attach"});
  ::close(slave);
  std::atomic<size_t> count{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      count += static_cast<size_t>(n);
    }
  });
  // The attach's initial drawing is drained before the baseline, so it is not counted.
  DrainUntilQuiet(master, count, 500);
  const size_t bytes0 = count;
  const double cpu0 = ProcCpuSeconds(server) + ProcCpuSeconds(client);
  const auto t0 = WallClock::now();
  std::system((tmux + " wait-for -S go").c_str());
  std::system((tmux + " wait-for done").c_str());
  DrainUntilQuiet(master, count, 300);
  f->seconds = std::chrono::duration<double>(WallClock::now() - t0).count();
  f->cpu = ProcCpuSeconds(server) + ProcCpuSeconds(client) - cpu0;
  f->linkBytes = count - bytes0;
  // Killing the server ends the client, which makes read on the master fail so the reader thread
  // exits.
  stop = true;
  std::system((tmux + " kill-server").c_str());
  ::close(master);
  reader.join();
  int status;
  ::waitpid(client, &status, 0);
  return true;
}

void UnchangedScreenCost() {
  Console console;
  if (console.Open() != ApiRet::Ok) return;
  std::string text;
  // 25 rows of 79 letters, each row in one of seven colours.
  for (int r = 0; r < 25; ++r) text += "\x1b[" + std::to_string(31 + r % 7) + "m" + std::string(79, static_cast<char>('a' + r)) + "\r\n";
  // The final CR LF is dropped so the text does not scroll the screen.
  console.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size() - 2);
  CountingOutput out;
  ConsoleSource source(console);
  ScreenFlags flags;
  ScreenCapture capture(DefaultTerminalParams(), out, source, nullptr, flags, 8192);
  (void)capture.Start();
  // The first round sends the picture. The 200,000 rounds after it see no change, so they measure
  // the cost per round and show how many bytes an unchanged screen sends.
  capture.Round();
  const size_t before = out.bytes;
  const int rounds = 200000;
  const double t0 = ThreadCpuSeconds();
  for (int i = 0; i < rounds; ++i) capture.Round();
  const double t = ThreadCpuSeconds() - t0;
  std::printf("unchanged screen: %.0f ns CPU per round (snapshot copy + one 4000-byte comparison), "
              "%zu bytes sent in %d rounds\n",
              t / rounds * 1e9, out.bytes - before, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked first, because this binary is rerun with --write as the program under test, and its
  // output must be the workload bytes alone.
  if (argc == 3 && std::string(argv[1]) == "--write") return WriteWorkload(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);
  char selfPath[4096] = {};
  // The benchmark's own path, used to start itself as the workload writer on a pty and inside
  // tmux.
  ssize_t n = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
  if (n <= 0) return 1;
  const std::string self(selfPath, static_cast<size_t>(n));
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    for (const Workload& w : AllWorkloads()) {
      if (std::string(w.name).rfind(argv[2], 0) == 0) RunTelmox(self, w, true);
    }
    return 0;
  }
  const bool haveTmux = std::system("command -v tmux >/dev/null 2>&1") == 0;

  const std::string only = argc == 2 ? argv[1] : "";
  if (only.empty()) UnchangedScreenCost();
  std::printf("\n%-14s %10s | %10s %10s %5s %6s %7s %7s %6s | %10s %6s %6s | %6s\n", "workload", "raw bytes",
              "ansi link", "xterm link", "wrong", "cpu s", "(vterm", "capt.)", "wall s", "tmux", "cpu s", "wall s",
              "/tmux");
  size_t ourTotal = 0, theirTotal = 0;
  for (const Workload& w : AllWorkloads()) {
    // Prefix match; an empty prefix matches every workload.
    if (std::string(w.name).rfind(only, 0) != 0) continue;
    Figures ours = RunTelmox(self, w);
    Figures theirs;
    // RunTmux runs only when tmux was found.
    const bool tmuxRan = haveTmux && RunTmux(self, w, &theirs);
    std::printf("%-14s %10zu | %10zu %10zu %5d %6.3f %7.3f %7.3f %6.2f |", w.name, RawBytes(w), ours.linkBytes,
                ours.xtermBytes, ours.wrongCells, ours.cpu, ours.readerCpu, ours.screenCpu, ours.seconds);
    if (tmuxRan) {
      ourTotal += ours.linkBytes;
      theirTotal += theirs.linkBytes;
      // The ratio of our link bytes to tmux's; the divisor is at least 1.
      std::printf(" %10zu %6.3f %6.2f | %6.2f\n", theirs.linkBytes, theirs.cpu, theirs.seconds,
                  static_cast<double>(ours.linkBytes) / static_cast<double>(std::max<size_t>(theirs.linkBytes, 1)));
    } else {
      std::printf(" %10s\n", "(no tmux)");
    }
    std::fflush(stdout);
  }
  // The total row is printed only when at least one tmux run added bytes.
  if (theirTotal != 0) {
    std::printf("%-14s %10s | %10zu %10s %5s %6s %7s %7s %6s | %10zu %6s %6s | %6.2f\n", "total", "", ourTotal, "", "",
                "", "", "", "", theirTotal, "", "", static_cast<double>(ourTotal) / static_cast<double>(theirTotal));
  }
  std::printf("\nraw bytes: what the program wrote (LF counted as CR LF); ansi link: bytes the capture sent\n"
              "with the built-in ANSI description, xterm link: with sample/XTERM.PRM's; wrong: cells (and\n"
              "cursor) where the caller's final picture differs from the session's (libvterm as the caller);\n"
              "cpu: process CPU of the console reader and the ANSI capture (tmux: server + client).\n");
  return 0;
}
