// SPDX-License-Identifier: MIT
// Serial devices: the control side of a serial line, keyed by handle. A tty handle gets
// a termios-backed device that also keeps the emulated 11-byte DCBINFO (its time-outs
// drive Read); tests register a fake for a handle (usually one end of a pty pair or a
// socket pair) to script modem signals. A handle with no device fails QueryDcb, which
// is how the callers tell a pipe from a serial line.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

#pragma pack(push, 1)
struct DcbInfo {
  uint16_t writeTimeout = 6000;  // hundredths of a second
  uint16_t readTimeout = 6000;
  uint8_t handshake = 0x01;      // bit 0 DTR control, bit 3 CTS output handshake
  uint8_t flowReplace = 0x40;    // bit 0 auto XON/XOFF transmit, bit 1 receive; bits 6-7 RTS mode
  uint8_t timeoutFlags = 0x02;   // bit 0 infinite write; bits 1-2 read mode (see below)
  uint8_t errorChar = 0;
  uint8_t breakChar = 0;
  uint8_t xonChar = 0x11;
  uint8_t xoffChar = 0x13;
};
#pragma pack(pop)
static_assert(sizeof(DcbInfo) == 11, "DCBINFO is 11 bytes");

// Read modes of DcbInfo::timeoutFlags bits 1-2.
inline constexpr uint8_t kReadModeMask = 0x06;
inline constexpr uint8_t kReadNormal = 0x02;       // wait for all bytes up to the time-out
inline constexpr uint8_t kReadWaitSomething = 0x04; // return once any byte came
inline constexpr uint8_t kReadNoWait = 0x06;       // return at once
inline constexpr uint8_t kWriteInfinite = 0x01;

// Modem control mask bits (set modem control signals) and input signal bits.
inline constexpr uint8_t kModemDtr = 0x01;
inline constexpr uint8_t kModemRts = 0x02;
inline constexpr uint8_t kSignalCts = 0x10;
inline constexpr uint8_t kSignalDsr = 0x20;
inline constexpr uint8_t kSignalRi = 0x40;
inline constexpr uint8_t kSignalDcd = 0x80;

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  virtual ApiRet QueryDcb(DcbInfo* dcb) = 0;
  virtual ApiRet SetDcb(const DcbInfo& dcb) = 0;
  virtual ApiRet SetBitRate(uint32_t bps) = 0;
  virtual ApiRet GetBitRate(uint32_t* bps) = 0;
  // dataBits 5..8, parity 0 none 1 odd 2 even 3 mark 4 space, stopBits 0 one 2 two.
  virtual ApiRet SetLineControl(uint8_t dataBits, uint8_t parity, uint8_t stopBits) = 0;
  // Sets the bits of onMask, clears the bits not in offMask (offMask holds 0 for bits to drop).
  virtual ApiRet SetModemControl(uint8_t onMask, uint8_t offMask, uint16_t* commError) = 0;
  virtual ApiRet GetModemInput(uint8_t* signals) = 0;
  virtual ApiRet GetCommError(uint16_t* error) = 0;
  virtual ApiRet FlushInput() = 0;
  virtual ApiRet FlushOutput() = 0;
};

// The device behind a handle: a registered one, else a termios device for a tty, else null.
SerialDevice* SerialFor(Handle h);
// Installs (or with null removes) the device used for h. Tests put fakes here.
void RegisterSerial(Handle h, std::shared_ptr<SerialDevice> dev);
// The device registered or created for h so far, without creating one.
std::shared_ptr<SerialDevice> FindSerial(Handle h);
// Forgets the platform's state for h (called by Close).
void ForgetSerial(Handle h);

// Convenience wrappers: InvalidFunction when h has no serial device.
ApiRet QueryDcb(Handle h, DcbInfo* dcb);
ApiRet SetDcb(Handle h, const DcbInfo& dcb);
ApiRet GetModemInput(Handle h, uint8_t* signals);
ApiRet SetModemControl(Handle h, uint8_t onMask, uint8_t offMask);
// Flushes a serial device's input or output; on other handles drains what is waiting.
ApiRet FlushInput(Handle h);
ApiRet FlushOutput(Handle h);

}  // namespace telmox
