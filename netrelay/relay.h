// SPDX-License-Identifier: MIT
// Relay: the two threads between the user's terminal and the engine's pipe.
// PipeToScreen takes the printer packets out of the engine's stream, answers them and
// prints their jobs, and passes the rest through the ScreenFilter to the screen;
// KeyboardToPipe decodes the keys typed and sends their key letters to the engine. Both
// write to the pipe through the AnswerGate. Each is a thin loop; the translation lives in
// PrinterPacketRecognizer, PrintJobs, ScreenFilter and KeyTranslator.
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

class Relay {
 public:
  // onEnd runs once, on the relay thread that found the end.
  Relay(RelayIo io, KeyTranslatorOptions keys, bool utf8Terminal, std::function<void()> onEnd,
        Clock& clock = SystemClock())
      : io_(io), keys_(keys), utf8_(utf8Terminal), onEnd_(std::move(onEnd)), clock_(clock) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() { Stop(); }

  // Before Start: print jobs become files in folder instead of going to the terminal.
  void PrintToFolder(std::string folder) { printFolder_ = std::move(folder); }

  bool Start();
  // Wakes both threads (shutting the pipe down) and waits for them.
  void Stop();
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

  RelayIo io_;
  KeyTranslatorOptions keys_;
  bool utf8_;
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
