// SPDX-License-Identifier: MIT
// KeyboardMonitor: the chain between the operator's terminal and the session. Reading
// yields the operator's keys as key packets (press, then release), or bytes that are not
// keys, to be passed on unchanged; writing turns a key press into the bytes an
// xterm-compatible program expects and sends them to the session's input. Beside it, the
// operator's terminal itself: its raw mode (LocalTerminal) and its screen, which shows
// the session and, for chat, a pop-up (OperatorScreen).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/keypacket.h"
#include "platform/apiret.h"
#include "platform/console.h"
#include "platform/handle.h"
#include "platform/keys.h"

namespace telmox {

struct MonitorItem {
  bool isKey = false;
  KeyPacket packet{};
  std::string raw;
};

class KeyboardMonitor {
 public:
  using SessionWriter = std::function<ApiRet(const uint8_t*, size_t)>;

  // operatorIn: the operator's terminal, or kNoHandle when there is none (reads then
  // wait for nothing). The terminal is expected in raw mode (see LocalTerminal).
  ApiRet Open(SessionWriter toSession, Handle operatorIn);
  void Close();

  // The next item from the operator; Timeout when nothing came within timeoutMs (-1: wait),
  // Interrupted when wakeFd (an eventfd, or -1 for none) became readable.
  ApiRet Read(MonitorItem* item, int timeoutMs, int wakeFd = -1);
  // Writes a key to the session; releases and flush packets write nothing. fromLocal:
  // typed on the operator's terminal (characters pass as typed); otherwise the
  // caller's key, whose characters are code page 437.
  ApiRet Write(const KeyPacket& packet, bool fromLocal);
  ApiRet WriteRaw(const std::string& raw);
  // Discards what the operator typed and has not been read yet.
  void FlushInput();
  // Cursor and keypad modes the session's program has asked for.
  void SetModes(KeyEncoderModes modes);

 private:
  SessionWriter toSession_;
  Handle in_ = kNoHandle;
  std::mutex mu_;
  TerminalKeyDecoder decoder_;
  std::vector<TerminalInput> pending_;
  size_t pendingPos_ = 0;
  std::atomic<bool> appCursor_{false}, appKeypad_{false};
};

// The operator's terminal: raw mode while the engine runs, restored at the end (also
// from a signal handler path through Restore, which only calls tcsetattr).
class LocalTerminal {
 public:
  // Takes fd into raw mode when it is a terminal; false when it is none.
  bool Acquire(Handle fd);
  void Restore();
  bool active() const { return active_; }

 private:
  Handle fd_ = kNoHandle;
  bool active_ = false;
  unsigned char saved_[128] = {};  // struct termios, kept opaque here
};

// OperatorScreen: the operator's terminal as a screen the engine can pop up over the
// session (chat): the pop-up takes the whole terminal, shows PC text cells, and gives the
// session's picture back when it ends. The terminal's bell calls the operator.
class OperatorScreen {
 public:
  virtual ~OperatorScreen() = default;
  // Takes the terminal for a pop-up; false where there is none or one is up already.
  virtual bool OpenPopup() = 0;
  // Shows rows x columns cells (CP437 character, PC attribute) from the top left corner,
  // the cursor at (cursorRow, cursorCol), 0-based.
  virtual void DrawPopup(const uint8_t* cells, int rows, int columns, int cursorRow,
                         int cursorCol) = 0;
  // Ends the pop-up: the session's picture is back as it is now.
  virtual void ClosePopup() = 0;
  virtual void Bell() = 0;
};

// The terminal telmox runs in. The session's output reaches it through SessionOutput;
// while a pop-up is up that output is held, and when the pop-up ends the terminal leaves
// its alternate screen and gets the held output, so it shows the session exactly as the
// program drew it. Where that cannot be (the program's own alternate screen was on, or
// too much was held) the session's picture is drawn afresh from the console's cells.
// What the operator's terminal gets when a session attaches to it: the normal screen,
// the ASCII character set, normal colours, the whole screen as the scrolling region,
// origin mode off, wrapping on, the cursor shown, normal cursor and keypad keys; then the
// screen cleared with the cursor home.
inline constexpr std::string_view kOperatorTerminalReset =
    "\x1b[?1049l\x1b(B\x0f\x1b[0m\x1b[r\x1b[?6l\x1b[?7h\x1b[?25h\x1b[?1l\x1b>\x1b[H\x1b[2J";

class LocalOperatorScreen : public OperatorScreen {
 public:
  using SnapshotSource = std::function<void(ConsoleSnapshot&)>;

  // out: the operator's terminal (kNoHandle: none, every pop-up fails), reset at once
  // (kOperatorTerminalReset). session: the session console's picture. utf8: the terminal
  // reads UTF-8 (else one byte per character: Latin-1, frame lines in ASCII).
  void Attach(Handle out, SnapshotSource session, bool utf8);
  // The session's output, for the operator's terminal.
  void SessionOutput(const uint8_t* bytes, size_t n);

  bool OpenPopup() override;
  void DrawPopup(const uint8_t* cells, int rows, int columns, int cursorRow,
                 int cursorCol) override;
  void ClosePopup() override;
  void Bell() override;

  // What may be held while a pop-up is up; beyond it the picture is drawn afresh.
  size_t holdLimit = 1 << 20;

 private:
  void WriteAll(const std::string& bytes);  // with mu_ held
  void Repaint();                           // with mu_ held

  std::mutex mu_;
  Handle out_ = kNoHandle;
  SnapshotSource session_;
  bool utf8_ = true;
  bool popup_ = false;
  bool sessionAlternate_ = false;  // the program's alternate screen was on at the pop-up
  bool overflow_ = false;
  std::string held_;
};

// Whether the locale the program runs in (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool LocaleIsUtf8();

// The bytes that draw rows x columns PC cells on a terminal: each row from its first
// column, colours as SGR sequences, characters as UTF-8 (or one byte each), then the
// cursor placed and the attributes reset. Pure.
std::string PcCellsToTerminal(const uint8_t* cells, int rows, int columns, int cursorRow,
                              int cursorCol, bool utf8);

}  // namespace telmox
