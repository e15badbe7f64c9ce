// SPDX-License-Identifier: MIT
// CallerLine and CallerModem: what the log-on dialogue uses of the line a caller is on
// and of its modem. HostLine and Modem are the real ones; tests and the fuzz target put a
// scripted caller behind them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "host/console.h"
#include "platform/clock.h"

namespace telmox {

struct ModemStrings;

// ReadCallerChar results besides a character (0..255). A lost connection lies outside
// the byte range: 0xFF is data (a telnet IAC, a Latin-1 character, line noise).
inline constexpr int kNoChar = 0x00;
inline constexpr int kConnectionLost = -1;

class CallerLine {
 public:
  virtual ~CallerLine() = default;

  // A received or locally typed character (0..255), kNoChar when nothing came within a
  // poll, kConnectionLost when the connection is gone.
  virtual int ReadCallerChar() = 0;
  // Text to the caller, echoed in the selected local window.
  virtual void SendText(std::string_view text) = 0;
  virtual void SendLineEnd() = 0;
  // Bytes to the caller without local echo.
  virtual void WriteLineRaw(const void* bytes, size_t n) = 0;
  void WriteLineRaw(std::string_view s) { WriteLineRaw(s.data(), s.size()); }
  // Discards what the caller sent and the operator's typed keys.
  virtual void FlushLine() = 0;
  // Waits until what was written has left.
  virtual void DrainLine() = 0;
  // Drops what the caller has sent so far, whatever kind of line it is.
  virtual void DiscardInput() = 0;
  virtual bool LineConnected() = 0;
  virtual void SelectWindow(HostWindow w) = 0;
  virtual Clock& GetClock() = 0;
  // The line was handed over by another program and serves one caller only.
  virtual bool IsAdopted() const = 0;
};

class CallerModem {
 public:
  virtual ~CallerModem() = default;
  virtual void HangUpLine() = 0;
  virtual void SendModemString(std::string_view s) = 0;
  // While on, every carrier test first collects the modem's output.
  virtual void SetModemWatch(bool on) = 0;
  virtual const ModemStrings& Strings() const = 0;
};

}  // namespace telmox
