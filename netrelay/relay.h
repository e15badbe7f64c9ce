// SPDX-License-Identifier: MIT
// Relay: the two threads between the user's terminal and the engine's pipe.
// PipeToScreen takes the printer packets out of the engine's stream, answers them and
// prints their jobs, and passes the rest through the ScreenFilter into the Picture, which
// the TerminalView then draws on the user's terminal; KeyboardToPipe decodes the keys
// typed and sends their key letters to the engine. Both write to the pipe through the
// AnswerGate. Each is a thin loop; the translation lives in PrinterPacketRecognizer,
// PrintJobs, ScreenFilter, Picture, TerminalView, KeyInput and KeyTranslator.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "netrelay/answergate.h"
#include "netrelay/keytranslator.h"
#include "netrelay/picture.h"
#include "netrelay/view.h"
#include "platform/clock.h"
#include "platform/handle.h"

namespace telmox {

// Why the relay ended; the first reason reported wins.
enum class RelayEnd : uint8_t {
  None,
  SessionEnded,    // the engine sent the end-of-session record
  LinkLost,        // the pipe failed or closed
  TerminalClosed,  // the user's terminal is gone (end of input, write error)
};

struct RelayIo {
  Handle pipe = kNoHandle;
  int keyboard = 0;  // the user's terminal, read side
  int screen = 1;    // the user's terminal, write side
};

// The user's terminal as the view draws on it.
struct RelayScreen {
  bool utf8 = false;
  int rows = kPictureRows;
  int columns = kPictureColumns;
  std::string notice;  // shown until the first key (see TerminalView::SetNotice)
};

class Relay {
 public:
  // onEnd runs once, on the relay thread that found the end.
  Relay(RelayIo io, KeyTranslatorOptions keys, const RelayScreen& screen, std::function<void()> onEnd,
        Clock& clock = SystemClock())
      : io_(io), keys_(keys), view_(screen.utf8, screen.rows, screen.columns), onEnd_(std::move(onEnd)),
        clock_(clock) {
    view_.SetNotice(screen.notice);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() { Stop(); }

  // Before Start: print jobs become files in folder instead of going to the terminal.
  void PrintToFolder(std::string folder) { printFolder_ = std::move(folder); }

  // Draws the (blank) picture and starts the threads.
  bool Start();
  // Wakes both threads (shutting the pipe down) and waits for them.
  void Stop();
  // The user's terminal has a new size: the picture is drawn again at once.
  void Resize(int rows, int columns);
  // The notice goes (the first key was typed, or its time is up).
  void DismissNotice();
  // After Stop: leaves the terminal plain, the cursor on its last row.
  void Leave();
  RelayEnd End() const { return end_.load(); }

 private:
  void PipeToScreen();
  void KeyboardToPipe();
  void Finish(RelayEnd why);
  // Writes to the engine: keys, or a printer answer (held while the user is in the
  // middle of an escape command).
  void SendKeys(std::string_view keys);
  void SendAnswer(std::string_view answer);
  void WritePipe(const std::string& bytes);
  // Feeds screen text to the picture (may be empty) and brings the terminal up to date,
  // followed by extra (print jobs). False when the terminal cannot be written.
  bool Draw(const std::string& utf8, const std::string& extra);

  RelayIo io_;
  KeyTranslatorOptions keys_;
  std::mutex screenMu_;  // one writer to the terminal at a time; guards the three below
  Picture picture_;
  TerminalView view_;
  PictureFrame frame_;
  std::atomic<bool> noticeShown_{true};
  std::function<void()> onEnd_;
  Clock& clock_;
  std::string printFolder_;
  std::atomic<RelayEnd> end_{RelayEnd::None};
  std::mutex pipeMu_;  // one writer at a time; guards gate_
  AnswerGate gate_;
  int wake_[2] = {-1, -1};
  std::thread pipeToScreen_, keyboardToPipe_;
};

// Writes all of data to fd, waiting while it cannot take more; false on an error.
bool WriteAll(int fd, const char* data, size_t n);

}  // namespace telmox
