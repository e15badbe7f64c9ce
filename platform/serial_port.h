// SPDX-License-Identifier: MIT
// SerialPort: a tty used as a serial line. Opening it puts the tty in raw mode so every
// byte passes unchanged; its SerialSettings keep the time-outs that ReadSerial and
// WriteSerial apply and set CRTSCTS, IXON/IXOFF and VSTART/VSTOP. Closing it (destroying
// it) puts back the terminal settings it found and, when it owns the descriptor, closes
// it. A tty's settings belong to the device, not to the descriptor, so two ports on the
// same tty (host mode and the engine it started) each put back what they found.
#pragma once
#include <termios.h>

#include <memory>
#include <mutex>

#include "platform/serial.h"

namespace telmox {

class SerialPort : public SerialDevice {
 public:
  // Null when fd is not a tty. With ownsFd the port closes fd when it is destroyed.
  static std::unique_ptr<SerialPort> Open(Handle fd, bool ownsFd);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  Handle fd() const { return h_; }

  ApiRet GetSettings(SerialSettings* s) override;
  ApiRet SetSettings(const SerialSettings& s) override;
  ApiRet SetBitRate(uint32_t bps) override;
  ApiRet GetBitRate(uint32_t* bps) override;
  ApiRet SetCharacterFormat(uint8_t dataBits, Parity parity, uint8_t stopBits) override;
  ApiRet SetModemLines(uint8_t raise, uint8_t lower) override;
  ApiRet ReadModemLines(uint8_t* lines) override;
  ApiRet TakeLineErrors(uint16_t* errors) override;
  ApiRet FlushInput() override;
  ApiRet FlushOutput() override;

 private:
  SerialPort(Handle h, bool ownsFd, const termios& original);

  Handle h_;
  bool ownsFd_;
  std::mutex mu_;
  SerialSettings settings_;
  termios original_{};
  long lastFrame_ = 0, lastParity_ = 0, lastOverrun_ = 0;
};

}  // namespace telmox
