// SPDX-License-Identifier: MIT
// FakeSerial: a scripted serial device for tests. Register it for a handle (one end of a
// socket pair or pty pair carries the data) and it records every control request: the
// control blocks written, bit rates, line settings, modem-signal changes with their
// times, flushes. Input signals (DCD, CTS, DSR, RI) are set by the test.
#pragma once
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/serial.h"

namespace telmox::testing {

class FakeSerial : public SerialDevice {
 public:
  struct SignalChange {
    uint8_t onMask, offMask;
    std::chrono::steady_clock::time_point at;
  };

  ApiRet QueryDcb(DcbInfo* dcb) override {
    std::lock_guard<std::mutex> l(mu_);
    if (failQuery) return ApiRet::InvalidFunction;
    *dcb = dcb_;
    return ApiRet::Ok;
  }
  ApiRet SetDcb(const DcbInfo& dcb) override {
    std::lock_guard<std::mutex> l(mu_);
    if (failSet) return ApiRet::GeneralFailure;
    dcb_ = dcb;
    dcbWrites.push_back(dcb);
    return ApiRet::Ok;
  }
  ApiRet SetBitRate(uint32_t bps) override {
    std::lock_guard<std::mutex> l(mu_);
    if (bps == 0 || bps > maxRate) return ApiRet::InvalidParameter;
    rate_ = bps;
    rates.push_back(bps);
    return ApiRet::Ok;
  }
  ApiRet GetBitRate(uint32_t* bps) override {
    std::lock_guard<std::mutex> l(mu_);
    *bps = rate_;
    return ApiRet::Ok;
  }
  ApiRet SetLineControl(uint8_t d, uint8_t p, uint8_t s) override {
    std::lock_guard<std::mutex> l(mu_);
    dataBits = d;
    parity = p;
    stopBits = s;
    return ApiRet::Ok;
  }
  ApiRet SetModemControl(uint8_t onMask, uint8_t offMask, uint16_t* err) override {
    std::lock_guard<std::mutex> l(mu_);
    outputs_ = static_cast<uint8_t>((outputs_ | onMask) & offMask);
    signalChanges.push_back({onMask, offMask, std::chrono::steady_clock::now()});
    if (err) *err = 0;
    return ApiRet::Ok;
  }
  ApiRet GetModemInput(uint8_t* s) override {
    std::lock_guard<std::mutex> l(mu_);
    if (failSignals) return ApiRet::GeneralFailure;
    *s = inputs_;
    return ApiRet::Ok;
  }
  ApiRet GetCommError(uint16_t* e) override {
    *e = 0;
    return ApiRet::Ok;
  }
  ApiRet FlushInput() override {
    std::lock_guard<std::mutex> l(mu_);
    ++inputFlushes;
    return ApiRet::Ok;
  }
  ApiRet FlushOutput() override {
    std::lock_guard<std::mutex> l(mu_);
    ++outputFlushes;
    return ApiRet::Ok;
  }

  void SetInputs(uint8_t s) {
    std::lock_guard<std::mutex> l(mu_);
    inputs_ = s;
  }
  uint8_t Outputs() {
    std::lock_guard<std::mutex> l(mu_);
    return outputs_;
  }
  DcbInfo Dcb() {
    std::lock_guard<std::mutex> l(mu_);
    return dcb_;
  }
  void SetDcbDirect(const DcbInfo& d) {
    std::lock_guard<std::mutex> l(mu_);
    dcb_ = d;
  }

  // Knobs and records; read them after the code under test has finished with the device.
  bool failQuery = false, failSet = false, failSignals = false;
  uint32_t maxRate = 115200;
  std::vector<DcbInfo> dcbWrites;
  std::vector<uint32_t> rates;
  std::vector<SignalChange> signalChanges;
  uint8_t dataBits = 8, parity = 0, stopBits = 0;
  int inputFlushes = 0, outputFlushes = 0;

 private:
  std::mutex mu_;
  DcbInfo dcb_;
  uint32_t rate_ = 9600;
  uint8_t inputs_ = kSignalCts | kSignalDsr | kSignalDcd;
  uint8_t outputs_ = kModemDtr | kModemRts;
};

}  // namespace telmox::testing
