// SPDX-License-Identifier: MIT
// FakeSerial: a scripted serial device for tests. Hand it to the code under test in place
// of a SerialPort (one end of a socket pair or pty pair carries the data) and it records
// every control request: the
// settings written, bit rates, character formats, modem-line changes with their times,
// flushes. The input lines (DCD, CTS, DSR, RI) are set by the test.
#pragma once
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/serial.h"

namespace telmox::testing {

class FakeSerial : public SerialDevice {
 public:
  struct LineChange {
    uint8_t raise, lower;
    std::chrono::steady_clock::time_point at;
  };

  ApiRet GetSettings(SerialSettings* s) override {
    std::lock_guard<std::mutex> l(mu_);
    if (failGet) return ApiRet::InvalidFunction;
    *s = settings_;
    return ApiRet::Ok;
  }
  ApiRet SetSettings(const SerialSettings& s) override {
    std::lock_guard<std::mutex> l(mu_);
    if (failSet) return ApiRet::GeneralFailure;
    settings_ = s;
    settingsWrites.push_back(s);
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
  ApiRet SetCharacterFormat(uint8_t d, Parity p, uint8_t s) override {
    std::lock_guard<std::mutex> l(mu_);
    dataBits = d;
    parity = p;
    stopBits = s;
    return ApiRet::Ok;
  }
  ApiRet SetModemLines(uint8_t raise, uint8_t lower) override {
    std::lock_guard<std::mutex> l(mu_);
    outputs_ = static_cast<uint8_t>((outputs_ | raise) & ~lower);
    lineChanges.push_back({raise, lower, std::chrono::steady_clock::now()});
    return ApiRet::Ok;
  }
  ApiRet ReadModemLines(uint8_t* s) override {
    std::lock_guard<std::mutex> l(mu_);
    if (failLines) return ApiRet::GeneralFailure;
    *s = inputs_;
    return ApiRet::Ok;
  }
  ApiRet TakeLineErrors(uint16_t* e) override {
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
  SerialSettings Settings() {
    std::lock_guard<std::mutex> l(mu_);
    return settings_;
  }
  // Settings as the device holds them before the code under test asks (not recorded).
  void SetSettingsDirect(const SerialSettings& s) {
    std::lock_guard<std::mutex> l(mu_);
    settings_ = s;
  }

  // Knobs and records; read them after the code under test has finished with the device.
  bool failGet = false, failSet = false, failLines = false;
  uint32_t maxRate = 115200;
  std::vector<SerialSettings> settingsWrites;
  std::vector<uint32_t> rates;
  std::vector<LineChange> lineChanges;
  uint8_t dataBits = 8, stopBits = 1;
  Parity parity = Parity::None;
  int inputFlushes = 0, outputFlushes = 0;

 private:
  std::mutex mu_;
  SerialSettings settings_;
  uint32_t rate_ = 9600;
  uint8_t inputs_ = kSignalCts | kSignalDsr | kSignalDcd;
  uint8_t outputs_ = kModemDtr | kModemRts;
};

}  // namespace telmox::testing
