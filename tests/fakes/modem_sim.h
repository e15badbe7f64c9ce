// SPDX-License-Identifier: MIT
// ModemSim: a simulated modem for tests, behind the SerialDevice interface. The code under
// test gets one end of a socket pair as its line handle and the simulator as the line's
// device; the simulator holds the other end. Without a carrier it answers AT command lines ("OK", dialling with CONNECT or NO
// CARRIER); Ring() raises the carrier and reports a CONNECT text like an auto-answering
// modem; with a carrier the bytes pass between the line and the test's caller side. A DTR
// drop or "ATH" ends the call. Control requests and commands are recorded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"

namespace telmox::testing {

class ModemSim : public SerialDevice {
 public:
  // Makes the socket pair and starts the simulator.
  static std::shared_ptr<ModemSim> Create() {
    auto sim = std::shared_ptr<ModemSim>(new ModemSim());
    sim->thread_ = std::thread([raw = sim.get()] { raw->Run(); });
    return sim;
  }
  ModemSim(const ModemSim&) = delete;
  ModemSim& operator=(const ModemSim&) = delete;
  ~ModemSim() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Stops the simulator and closes both ends. Call before the test ends.
  void Shutdown() {
    if (stop_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    ::close(peer_);
    ::close(line_);
  }

  Handle LineHandle() const { return line_; }

  // --- The caller's side -------------------------------------------------------------
  // An incoming call answered by the modem: carrier up, then the modem's message.
  void Ring(const std::string& modemMessage) {
    std::lock_guard<std::mutex> l(mu_);
    carrier_ = true;
    dataMode_ = true;
    PeerWrite(modemMessage);
  }
  // Bytes the caller types (with a carrier) or the modem reports.
  void CallerSends(const std::string& bytes) {
    std::lock_guard<std::mutex> l(mu_);
    PeerWrite(bytes);
  }
  // The caller hangs up.
  void DropCarrier() {
    std::lock_guard<std::mutex> l(mu_);
    carrier_ = false;
    dataMode_ = false;
  }
  // Everything that reached the caller while connected.
  std::string CallerReceived() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }
  // Waits (real time, bounded) until the caller has received what, at or after offset from.
  bool WaitCallerReceived(const std::string& what, size_t from = 0, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
      return received_.size() >= from && received_.find(what, from) != std::string::npos;
    });
  }
  // The answer to the next dial command: the message reported, and whether it connects.
  void AnswerDialWith(const std::string& message, bool connects) {
    std::lock_guard<std::mutex> l(mu_);
    dialMessage_ = message;
    dialConnects_ = connects;
  }

  // --- Records -----------------------------------------------------------------------
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> l(mu_);
    return commands_;
  }
  std::vector<std::string> Dialled() {
    std::lock_guard<std::mutex> l(mu_);
    return dialled_;
  }
  int DtrDrops() {
    std::lock_guard<std::mutex> l(mu_);
    return dtrDrops_;
  }
  bool Carrier() {
    std::lock_guard<std::mutex> l(mu_);
    return carrier_;
  }
  uint8_t Outputs() {
    std::lock_guard<std::mutex> l(mu_);
    return outputs_;
  }
  std::vector<uint32_t> Rates() {
    std::lock_guard<std::mutex> l(mu_);
    return rates_;
  }
  // Waits (real time, bounded) until n command lines have arrived.
  bool WaitCommands(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs),
                        [&] { return commands_.size() >= n; });
  }
  // Waits (real time, bounded) until a number has been dialled.
  bool WaitDialled(int timeoutMs = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return !dialled_.empty(); });
  }
  // The receive errors reported by the next TakeLineErrors (then cleared).
  void SetLineErrors(uint16_t e) {
    std::lock_guard<std::mutex> l(mu_);
    lineErrors_ = e;
  }
  void SetSettingsDirect(const SerialSettings& s) {
    std::lock_guard<std::mutex> l(mu_);
    settings_ = s;
  }

  // --- SerialDevice ------------------------------------------------------------------
  ApiRet GetSettings(SerialSettings* s) override {
    std::lock_guard<std::mutex> l(mu_);
    *s = settings_;
    return ApiRet::Ok;
  }
  ApiRet SetSettings(const SerialSettings& s) override {
    std::lock_guard<std::mutex> l(mu_);
    settings_ = s;
    return ApiRet::Ok;
  }
  ApiRet SetBitRate(uint32_t bps) override {
    std::lock_guard<std::mutex> l(mu_);
    if (bps == 0 || bps > maxRate) return ApiRet::InvalidParameter;
    rate_ = bps;
    rates_.push_back(bps);
    return ApiRet::Ok;
  }
  ApiRet GetBitRate(uint32_t* bps) override {
    std::lock_guard<std::mutex> l(mu_);
    *bps = rate_;
    return ApiRet::Ok;
  }
  ApiRet SetCharacterFormat(uint8_t, Parity, uint8_t) override { return ApiRet::Ok; }
  ApiRet SetModemLines(uint8_t raise, uint8_t lower) override {
    std::lock_guard<std::mutex> l(mu_);
    Pump();  // bytes written before the line change are handled before it
    const uint8_t before = outputs_;
    outputs_ = static_cast<uint8_t>((outputs_ | raise) & ~lower);
    if ((before & kModemDtr) && !(outputs_ & kModemDtr)) {
      ++dtrDrops_;
      carrier_ = false;  // the modem hangs up when DTR drops
      dataMode_ = false;
    }
    return ApiRet::Ok;
  }
  ApiRet ReadModemLines(uint8_t* s) override {
    std::lock_guard<std::mutex> l(mu_);
    Pump();  // a dial command just written is answered before the carrier is reported
    *s = static_cast<uint8_t>(kSignalCts | kSignalDsr | (carrier_ ? kSignalDcd : 0));
    return ApiRet::Ok;
  }
  ApiRet TakeLineErrors(uint16_t* e) override {
    std::lock_guard<std::mutex> l(mu_);
    *e = lineErrors_;
    lineErrors_ = 0;
    return ApiRet::Ok;
  }
  ApiRet FlushInput() override { return ApiRet::Ok; }
  ApiRet FlushOutput() override { return ApiRet::Ok; }

  uint32_t maxRate = 115200;

 private:
  ModemSim() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    line_ = sv[0];
    peer_ = sv[1];
    // Reads of the line return at once: tests run on the clock they inject, not on time-outs.
    settings_.readTimeout = std::chrono::milliseconds(0);
    settings_.readMode = ReadMode::NoWait;
  }

  void PeerWrite(const std::string& s) {  // mu_ held
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::write(peer_, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  void Run() {
    while (!stop_) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      Pump();
    }
  }

  // Handles every byte the line has written so far. Called by the simulator's thread and
  // by the control requests, so that what the code under test wrote before a request is
  // seen before the request acts, as on a real modem.
  void Pump() {  // mu_ held
    char buf[512];
    bool any = false;
    for (;;) {
      const ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      any = true;
      for (ssize_t i = 0; i < n; ++i) Byte(static_cast<uint8_t>(buf[i]));
    }
    if (any) cv_.notify_all();
  }

  void Byte(uint8_t c) {  // mu_ held
    if (dataMode_) {
      received_.push_back(static_cast<char>(c));
      plusRun_ = c == '+' ? plusRun_ + 1 : 0;
      if (plusRun_ == 3) {  // escape to command mode; the call stays up
        dataMode_ = false;
        plusRun_ = 0;
        PeerWrite("\r\nOK\r\n");
      }
      return;
    }
    if (c == '\r') {
      Command(cmd_);
      cmd_.clear();
    } else if (c != '\n') {
      cmd_.push_back(static_cast<char>(c));
    }
  }

  void Command(const std::string& line) {  // mu_ held
    const size_t at = line.find("AT");
    if (at == std::string::npos) return;
    const std::string c = line.substr(at);
    commands_.push_back(c);
    if (c.rfind("ATD", 0) == 0) {
      std::string number = c.substr(3);
      if (!number.empty() && (number[0] == 'T' || number[0] == 'P')) number.erase(0, 1);
      dialled_.push_back(number);
      if (dialConnects_) {
        carrier_ = true;
        dataMode_ = true;
      }
      PeerWrite(dialMessage_);
      return;
    }
    if (c.rfind("ATH", 0) == 0) {
      carrier_ = false;
      dataMode_ = false;
    }
    PeerWrite("\r\nOK\r\n");
  }

  Handle line_ = -1, peer_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  SerialSettings settings_;
  uint32_t rate_ = 9600;
  uint8_t outputs_ = kModemDtr | kModemRts;
  uint16_t lineErrors_ = 0;
  bool carrier_ = false, dataMode_ = false;
  int plusRun_ = 0, dtrDrops_ = 0;
  std::string cmd_, received_, dialMessage_ = "\r\nNO CARRIER\r\n";
  bool dialConnects_ = false;
  std::vector<std::string> commands_, dialled_;
  std::vector<uint32_t> rates_;
};

}  // namespace telmox::testing
