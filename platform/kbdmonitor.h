// SPDX-License-Identifier: MIT
// KeyboardMonitor: the chain between the operator's terminal and the session. Reading
// yields the operator's keys as key packets (press, then release), or bytes that are not
// keys, to be passed on unchanged; writing turns a key press into the bytes an
// xterm-compatible program expects and sends them to the session's input.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/keypacket.h"
#include "platform/apiret.h"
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

}  // namespace telmox
