// SPDX-License-Identifier: MIT
// TermiosSerial: the real serial device behind a tty handle. The handle is put in raw
// mode as a serial driver delivers bytes; the emulated DCBINFO keeps the time-outs that
// Read honours and maps its flow flags onto CRTSCTS and IXON/IXOFF. The original
// terminal settings come back when the handle is forgotten.
#pragma once
#include <termios.h>

#include <mutex>

#include "platform/serial.h"

namespace telmox {

class TermiosSerial : public SerialDevice {
 public:
  explicit TermiosSerial(Handle h);
  ~TermiosSerial() override;

  ApiRet QueryDcb(DcbInfo* dcb) override;
  ApiRet SetDcb(const DcbInfo& dcb) override;
  ApiRet SetBitRate(uint32_t bps) override;
  ApiRet GetBitRate(uint32_t* bps) override;
  ApiRet SetLineControl(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
  ApiRet SetModemControl(uint8_t onMask, uint8_t offMask, uint16_t* commError) override;
  ApiRet GetModemInput(uint8_t* signals) override;
  ApiRet GetCommError(uint16_t* error) override;
  ApiRet FlushInput() override;
  ApiRet FlushOutput() override;

 private:
  Handle h_;
  std::mutex mu_;
  DcbInfo dcb_;
  termios original_{};
  bool haveOriginal_ = false;
  long lastFrame_ = 0, lastParity_ = 0, lastOverrun_ = 0;
};

}  // namespace telmox
