// SPDX-License-Identifier: MIT
// HostLine: the one line host mode talks to its callers through (a serial device, a
// handle handed over by another program, or a named pipe), its state, and the small
// primitives every host-mode step uses: flush, carrier test, raw write, text with local
// echo, line end, and the one-character read that also takes the operator's keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "host/config.h"
#include "host/console.h"
#include "host/hostclock.h"
#include "platform/apiret.h"
#include "platform/handle.h"
#include "platform/serial.h"

namespace telmox {

// ReadCallerChar results besides a character.
inline constexpr uint8_t kNoChar = 0x00;
inline constexpr uint8_t kConnectionLost = 0xFF;

class HostLine {
 public:
  HostLine(const HostConfig& cfg, HostConsole& console, HostClock& clock)
      : cfg_(cfg), console_(console), clock_(clock) {}

  const HostConfig& Config() const { return cfg_; }
  HostConsole& Console() { return console_; }
  HostClock& GetClock() { return clock_; }
  bool IsPipeLine() const { return cfg_.LineType == 'P'; }

  // Prepares the line from the host line: creates the pipe, adopts a handle number, or
  // opens and sets up the serial device (setSpeed sets the bit rate without flushing).
  ApiRet OpenLine(const std::function<ApiRet(uint32_t)>& setSpeed);
  // Discards what the caller sent on a serial line and the operator's typed keys.
  void FlushLine();
  // The carrier test; also polls the request pipe (a request reads as no carrier).
  bool LineConnected();
  // Writes all bytes, without local echo. A pipe write error ends the pipe connection.
  void WriteLineRaw(const void* bytes, size_t n);
  void WriteLineRaw(std::string_view s) { WriteLineRaw(s.data(), s.size()); }
  // Writes text to the line and to the selected local window.
  void SendText(std::string_view text);
  // Carriage return and line feed to the line, a new line in the local window.
  void SendLineEnd();
  // A received or locally typed character; kNoChar when nothing came (after at least
  // 100 ms), kConnectionLost when the connection is gone. What arrives during the 100 ms
  // is read at once.
  uint8_t ReadCallerChar();
  // The listening sockets of a local pipe line and of the local request pipe, to sleep
  // in poll() on until a client comes; -1 when there is none.
  int PipeListener() const;
  int RequestListener() const;

  // State of the line, shared by the host-mode steps (one thread, no locking).
  Handle handle = kNoHandle;        // LineHandle
  bool adopted = false;             // LineAdopted: handed over by another program
  bool isClientPipe = false;        // LineIsClientPipe: a pipe on another machine
  bool pipeConnected = false;       // PipeConnected: a pipe line has a client
  bool requestPending = false;      // RequestPending: a network request takes the line
  bool hasKeyboardFocus = false;    // HasKeyboardFocus
  uint8_t modemOnMask = kModemDtr | kModemRts;  // ModemOnMask
  uint8_t modemOffMask = 0xFF;                  // ModemOffMask
  DcbInfo savedDcb{};               // SavedDcb: as found, written back for an adopted line
  DcbInfo workDcb{};                // WorkDcb
  // ModemWatch: while set, every LineConnected first collects the modem's output.
  std::function<void()> modemWatch;
  // The network-request pipe: the driver creates a local one; a remote one is opened here.
  Handle requestPipe = kNoHandle;
  bool requestPipeRemote = false;

 private:
  ApiRet OpenSerial(const std::function<ApiRet(uint32_t)>& setSpeed);
  // A character from the line, else a typed key; false when neither is there. *c is
  // kConnectionLost when a pipe client has gone.
  bool TakeCallerChar(uint8_t* c);

  const HostConfig& cfg_;
  HostConsole& console_;
  HostClock& clock_;
};

// The handshake, flow-replacement and time-out flag bytes and the on-mask for a serial
// line, from the old control block and the host line's CtsRts, XonXoff and Fifo.
struct SerialSetup {
  DcbInfo dcb;
  uint8_t modemOnMask;
};
SerialSetup PrepareSerialDcb(const DcbInfo& old, char ctsRts, char xonXoff, char fifo);

// Parity letter to the line-control code (N 0, O 1, E 2, M 3, S 4); other letters give none.
uint8_t ParityCode(char letter);

}  // namespace telmox
