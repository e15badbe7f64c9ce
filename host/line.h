// SPDX-License-Identifier: MIT
// HostLine: the one line host mode talks to its callers through (a serial device, a
// handle handed over by another program, or a named pipe), its state, and the small
// primitives every host-mode step uses: flush, carrier test, raw write, text with local
// echo, line end, and the one-character read that also takes the operator's keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "host/callerline.h"
#include "host/config.h"
#include "host/console.h"
#include "host/hostclock.h"
#include "platform/apiret.h"
#include "platform/handle.h"
#include "platform/pipeserver.h"
#include "platform/serial.h"

namespace telmox {

class HostLine : public CallerLine {
 public:
  HostLine(const HostConfig& cfg, HostConsole& console, HostClock& clock)
      : cfg_(cfg), console_(console), clock_(clock) {}

  const HostConfig& Config() const { return cfg_; }
  HostConsole& Console() { return console_; }
  HostClock& GetClock() override { return clock_; }
  bool IsAdopted() const override { return adopted; }
  void SelectWindow(HostWindow w) override { console_.Select(w); }
  bool IsPipeLine() const { return cfg_.LineType == 'P'; }

  // Prepares the line from the host line: creates the pipe, adopts a handle number, or
  // opens and sets up the serial device (setSpeed sets the bit rate without flushing).
  ApiRet OpenLine(const std::function<ApiRet(uint32_t)>& setSpeed);
  // Closes the line's descriptor; a serial line's SerialPort made here puts the tty's
  // settings back first (and closes the descriptor itself unless the line is adopted).
  void CloseLine();
  // Discards what the caller sent on a serial line and the operator's typed keys.
  void FlushLine() override;
  void DrainLine() override;
  // A serial line's input is flushed; a pipe's waiting bytes are read and dropped.
  void DiscardInput() override;
  // The carrier test; also polls the request pipe (a request reads as no carrier).
  bool LineConnected() override;
  // Writes all bytes, without local echo. A pipe write error ends the pipe connection.
  void WriteLineRaw(const void* bytes, size_t n) override;
  using CallerLine::WriteLineRaw;
  // Writes text to the line and to the selected local window.
  void SendText(std::string_view text) override;
  // Carriage return and line feed to the line, a new line in the local window.
  void SendLineEnd() override;
  // A received or locally typed character (0..255); kNoChar when nothing came (after at
  // least 100 ms), kConnectionLost when the connection is gone. What arrives during the
  // 100 ms is read at once.
  int ReadCallerChar() override;
  // The listening sockets of a local pipe line and of the local request pipe, to sleep
  // in poll() on until a client comes; -1 when there is none.
  int PipeListener() const;
  int RequestListener() const;
  // Takes a waiting caller on a local pipe line without blocking (PipeNotConnected when
  // none waits); ends a pipe conversation (the next caller gets the same handle).
  ApiRet AcceptPipeCaller();
  void DisconnectPipe();
  // Serves the local request pipe; false when it cannot be made.
  bool ServeRequestPipe();
  // Takes a waiting requester; ends the conversation with one.
  ApiRet AcceptRequester();
  void ReleaseRequester();
  // Closes the line's and the request pipe's descriptors and socket files (host mode ends).
  void ClosePipes();

  // State of the line, shared by the host-mode steps (one thread, no locking).
  Handle handle = kNoHandle;
  bool adopted = false;             // handed over by another program
  bool isClientPipe = false;        // a pipe on another machine
  bool pipeConnected = false;       // a pipe line has a client
  bool requestPending = false;      // a network request takes the line
  bool hasKeyboardFocus = false;    // the operator's keys count as the caller's
  uint8_t modemLines = kModemDtr | kModemRts;  // the modem lines raised while serving
  // The serial line's device: the SerialPort opened with it, or one handed in before
  // OpenLine (tests); null for a pipe line.
  std::shared_ptr<SerialDevice> serial;
  SerialSettings savedSettings{};   // as found, written back for an adopted line
  SerialSettings workSettings{};    // what the line is served with
  // While set, every LineConnected first collects the modem's output.
  std::function<void()> modemWatch;
  // The network-request pipe: the driver creates a local one; a remote one is opened here.
  Handle requestPipe = kNoHandle;
  bool requestPipeRemote = false;

 private:
  ApiRet OpenSerial(const std::function<ApiRet(uint32_t)>& setSpeed);
  bool portMadeHere_ = false;  // serial is the SerialPort OpenSerial made
  // A character from the line, else a typed key; false when neither is there. *c is
  // kConnectionLost when a pipe client has gone.
  bool TakeCallerChar(int* c);

  // The local pipe line and the local request pipe this host mode serves.
  std::unique_ptr<PipeServer> linePipe_;
  std::unique_ptr<PipeServer> requestServer_;

  const HostConfig& cfg_;
  HostConsole& console_;
  HostClock& clock_;
};

// The flow control, read mode and FIFO settings of a serial line and the modem lines to
// raise, from the settings found and the host line's CtsRts, XonXoff and Fifo.
struct SerialSetup {
  SerialSettings settings;
  uint8_t modemLines;
};
SerialSetup PrepareSerialSettings(const SerialSettings& old, char ctsRts, char xonXoff, char fifo);

// Parity letter of the host line (N O E M S) to the parity; other letters give none.
Parity ParityFromLetter(char letter);

}  // namespace telmox
