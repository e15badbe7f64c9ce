// SPDX-License-Identifier: MIT
// Console: the session's own text screen. A pseudo-terminal runs the user's program; a
// terminal emulator (libvterm's state layer) interprets its output and the console keeps
// the screen itself as PC text cells (CP437 character, PC attribute), which the screen
// capture copies in one go. It does not start the program and owns no thread: the caller
// starts the child on the slave side and pumps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/apiret.h"
#include "platform/handle.h"
#include "platform/keys.h"

struct VTerm;
struct VTermState;

namespace telmox {

class SgrWatch;

// TERM for the program in the console: the emulator renders it faithfully.
inline constexpr const char* kConsoleTerm = "xterm-256color";
inline constexpr uint16_t kConsoleRows = 25;
inline constexpr uint16_t kConsoleColumns = 80;

// The pen a program writes with, as the Linux console keeps it.
struct ConsolePen {
  uint8_t foreground = 7;  // PC colour 0-7; bit 3: the colour asked for is a bright one
  uint8_t background = 0;  // PC colour 0-7 (the console has no bright backgrounds)
  bool bold = false;
  bool halfBright = false;  // wins over bold and a bright colour
  bool underline = false;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
};

// The PC attribute of a character written with the pen, built as the Linux console
// builds it: italic, underlined and half-bright text take the console's colours for them
// as foreground; reverse swaps the colours and leaves the intensity bit where it was;
// blink sets bit 7; bold (or a bright colour) then flips the intensity bit. So a program
// looks the same in the session and on a console: bold reverse white on black is 0x78.
uint8_t ConsoleAttribute(const ConsolePen& pen);
// The attribute of cells the pen erases: its colours at normal intensity and its blink,
// without underline, italic or reverse.
uint8_t ConsoleEraseAttribute(const ConsolePen& pen);

// A copy of the console's screen: rows x columns cells of two bytes, row after row.
struct ConsoleSnapshot {
  std::vector<uint8_t> cells;
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint16_t cursorRow = 0;
  uint16_t cursorCol = 0;
  bool cursorVisible = true;
  bool alternateScreen = false;  // the program has switched to its alternate screen
};

// SessionTerminal: what the session's threads use of the terminal its program runs in:
// the picture, the program's input, and the key modes the program asked for. Console is
// the real one; tests script a fake.
class SessionTerminal {
 public:
  virtual ~SessionTerminal() = default;
  virtual void Snapshot(ConsoleSnapshot& out) = 0;
  virtual ApiRet WriteInput(const uint8_t* bytes, size_t n) = 0;
  virtual KeyEncoderModes KeyModes() = 0;
};

class Console : public SessionTerminal {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Creates the pseudo-terminal pair (window size rows x columns) and the emulator.
  ApiRet Open(uint16_t rows = kConsoleRows, uint16_t columns = kConsoleColumns);
  // The master side (not inherited): program output is read here, keys are written here.
  Handle master() const { return master_; }
  // The slave side (not inherited): the program's controlling terminal and standard
  // handles. Close it in this process once the program has started, so that the end of
  // the program shows as the end of the console's input.
  Handle slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }
  void CloseSlave();

  // Waits up to timeoutMs (-1: no limit) for program output, reads what is there and
  // feeds it to the screen. got is the byte count (0 on a time-out, or when wakeFd, an
  // eventfd or -1, became readable). BrokenPipe when every slave handle is closed (the
  // program and its children have gone).
  ApiRet Pump(int timeoutMs, size_t* got, int wakeFd = -1);
  // Feeds bytes to the screen as if the program wrote them (and to the echo).
  void Feed(const uint8_t* bytes, size_t n);
  // The engine's own messages: line ends become CR LF, as the terminal driver does.
  void Write(const std::string& text);
  // Sends bytes to the program as typed keys.
  ApiRet WriteInput(const uint8_t* bytes, size_t n) override;
  // Receives a copy of everything fed to the screen (the local operator's terminal).
  void SetEcho(std::function<void(const uint8_t*, size_t)> echo);

  // Copies the cells, cursor position and cursor visibility (thread-safe): one copy of
  // the cell array, which the emulator keeps up to date as the program writes.
  void Snapshot(ConsoleSnapshot& out) override;

  // The key modes the program has set (application cursor keys, application keypad),
  // for turning key packets into the bytes it expects (thread-safe).
  KeyEncoderModes KeyModes() override;

  uint16_t rows() const { return rows_; }
  uint16_t columns() const { return columns_; }

 private:
  struct Callbacks;
  // One screen (normal or alternate): cells as in a snapshot and, per cell, what the
  // two bytes cannot hold (kProtected in console.cpp).
  struct Screen {
    std::vector<uint8_t> cells;
    std::vector<uint8_t> extra;
  };

  // Writes to the program's input; wait false drops what does not fit at once.
  ApiRet WriteMaster(const uint8_t* bytes, size_t n, bool wait);
  void SendResponses();
  // Emulator callbacks, on the thread that feeds, with mu_ held.
  void Show(int screen);  // 0 normal, 1 alternate
  void MoveRect(int destRow, int destCol, int srcRow, int srcCol, int height, int width);
  void Erase(int startRow, int endRow, int startCol, int endCol, bool selective);
  void ScrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward);
  void SetPenColour(bool foreground, const void* colour);
  void UpdatePen();

  mutable std::mutex mu_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  Handle master_ = kNoHandle;
  Handle slave_ = kNoHandle;
  std::string slavePath_;
  uint16_t rows_ = 0;
  uint16_t columns_ = 0;
  Screen screens_[2];  // normal, alternate
  uint8_t* cells_ = nullptr;  // the screen shown, as in a snapshot
  bool alternate_ = false;
  uint8_t* extra_ = nullptr;
  bool reverseScreen_ = false;  // DECSCNM: every cell shown reversed
  uint16_t cursorRow_ = 0;
  uint16_t cursorCol_ = 0;
  bool cursorVisible_ = true;

  // The pen, and the attributes of written and erased cells made from it.
  ConsolePen pen_;
  uint8_t penAttr_ = 0x07, eraseAttr_ = 0x07;
  std::unique_ptr<SgrWatch> sgr_;

  // The 256 indexed colours as the console takes them (PC colour, bit 3 bright).
  uint8_t foreground256_[256] = {};
  uint8_t background256_[256] = {};
  std::string responses_;  // emulator replies waiting to go to the program
  std::string* output_ = &responses_;  // where emulator output goes (a probe while asking modes)
  std::function<void(const uint8_t*, size_t)> echo_;
};

// The PC colour (0-15) nearest to an RGB value.
uint8_t NearestPcColour(uint8_t r, uint8_t g, uint8_t b);

}  // namespace telmox
