// SPDX-License-Identifier: MIT
// Serial lines: the control side of a tty (termios flow control, bit rate, character
// format, modem lines, flushing) behind the SerialDevice interface, and reads and writes
// that apply a line's read mode and time-outs. Whoever opens a line holds its device
// (a SerialPort, platform/serial_port.h) and passes it where the line is used; tests
// hand in fakes instead. A descriptor without a device is a socket or a plain file.
#pragma once
#include <chrono>
#include <cstdint>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

// How Read waits on a serial line.
enum class ReadMode : uint8_t {
  WaitAll,        // until the whole count came or the read time-out passed
  WaitSomething,  // until at least one byte came or the read time-out passed
  NoWait,         // at once, with whatever is there
};

// The UART's FIFO, where the driver lets a program switch it. A Linux tty never does
// (SerialPort reports NotSwitchable), so the host line's Fifo setting only acts on a
// device that offers the switch.
enum class UartFifo : uint8_t { NotSwitchable, Off, On, Auto };

// The settings of a serial line that outlive a single request: time-outs, flow control
// (CRTSCTS, IXON/IXOFF with VSTART/VSTOP) and DTR. Bit rate and character format are
// set directly on the device.
struct SerialSettings {
  std::chrono::milliseconds readTimeout{60000};
  std::chrono::milliseconds writeTimeout{60000};  // how long a stalled write may block
  ReadMode readMode = ReadMode::WaitAll;
  bool infiniteWrite = false;   // writes wait as long as it takes; writeTimeout unused
  bool dtrOn = true;            // DTR raised while the line is open
  bool rtsCts = false;          // hardware flow control (CRTSCTS)
  bool xonXoffOutput = false;   // IXON: an XOFF from the peer pauses our output
  bool xonXoffInput = false;    // IXOFF: we send XOFF when our input backs up
  uint8_t xonChar = 0x11;       // VSTART
  uint8_t xoffChar = 0x13;      // VSTOP
  UartFifo fifo = UartFifo::NotSwitchable;
  bool operator==(const SerialSettings&) const = default;
};

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

// Modem lines as bits of one byte: the outputs we drive (TIOCM_DTR, TIOCM_RTS) and the
// inputs we read (TIOCM_CTS, TIOCM_DSR, TIOCM_RI, TIOCM_CD).
inline constexpr uint8_t kModemDtr = 0x01;
inline constexpr uint8_t kModemRts = 0x02;
inline constexpr uint8_t kSignalCts = 0x10;
inline constexpr uint8_t kSignalDsr = 0x20;
inline constexpr uint8_t kSignalRi = 0x40;
inline constexpr uint8_t kSignalDcd = 0x80;

// Receive errors counted by the driver (TIOCGICOUNT) since they were last taken.
inline constexpr uint16_t kLineOverrun = 0x0002;
inline constexpr uint16_t kLineParityError = 0x0004;
inline constexpr uint16_t kLineFramingError = 0x0008;

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  virtual ApiRet GetSettings(SerialSettings* s) = 0;
  virtual ApiRet SetSettings(const SerialSettings& s) = 0;
  virtual ApiRet SetBitRate(uint32_t bps) = 0;
  virtual ApiRet GetBitRate(uint32_t* bps) = 0;
  // dataBits 5..8, stopBits 1 or 2.
  virtual ApiRet SetCharacterFormat(uint8_t dataBits, Parity parity, uint8_t stopBits) = 0;
  // Raises the modem output lines in raise, then lowers those in lower.
  virtual ApiRet SetModemLines(uint8_t raise, uint8_t lower) = 0;
  virtual ApiRet ReadModemLines(uint8_t* lines) = 0;
  // The kLine* receive errors seen since the last call.
  virtual ApiRet TakeLineErrors(uint16_t* errors) = 0;
  virtual ApiRet FlushInput() = 0;
  virtual ApiRet FlushOutput() = 0;
};

// Read and Write on descriptor h of a serial line with dev's read mode and time-outs;
// without a device, plain Read and Write.
ApiRet ReadSerial(Handle h, SerialDevice* dev, void* buf, size_t n, size_t* got);
ApiRet WriteSerial(Handle h, SerialDevice* dev, const void* buf, size_t n, size_t* written);
// Discards what was received and not read: the device flushes its input; without a
// device, what is waiting on h is read and dropped.
ApiRet FlushSerialInput(Handle h, SerialDevice* dev);

}  // namespace telmox
