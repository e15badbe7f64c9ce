// SPDX-License-Identifier: MIT
// LinkPort: the few link operations a transfer needs (read with a time-out, write,
// discard input, carrier test). The sender and receiver run over this seam; tests
// give them a scripted port, the front-end gives them HandlePort over the real link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/serial.h"

namespace telmox {

enum class PortRead : uint8_t { Ok, Timeout, Closed };

class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // Reads exactly n bytes unless timeoutMs passes first (Timeout) or the link ends or
  // fails (Closed); *got says how many bytes were stored either way.
  virtual PortRead Read(uint8_t* buf, size_t n, uint32_t timeoutMs, size_t* got) = 0;
  // Writes all n bytes; false on failure.
  virtual bool Write(const uint8_t* buf, size_t n) = 0;
  // Discards every byte received so far.
  virtual void FlushInput() = 0;
  // Carrier detect; true where the link cannot tell.
  virtual bool Carrier() = 0;
  // Lets the line settle for us microseconds before a write that follows an answer of
  // the receiver. Only a terminal line needs it: a receiver may discard its terminal
  // input just after answering, and on a pty a block sent at once still sits there. A
  // socket's input cannot be discarded that way, so it never waits. Scripted ports
  // only note it.
  virtual void Settle(uint32_t us) = 0;
};

// LinkPort over a platform handle (a tty or a socket). Reads wait with poll() so the
// same time-outs hold for both kinds of link; received bytes are buffered in bulk.
// serial is the link's serial device (null for a socket): its modem lines give the
// carrier when no carrier test is given.
class HandlePort : public LinkPort {
 public:
  HandlePort(Handle h, std::function<bool()> carrier, SerialDevice* serial = nullptr,
             Clock& clock = SystemClock());
  PortRead Read(uint8_t* buf, size_t n, uint32_t timeoutMs, size_t* got) override;
  bool Write(const uint8_t* buf, size_t n) override;
  void FlushInput() override;
  bool Carrier() override;
  void Settle(uint32_t us) override;

 private:
  // Waits up to timeoutMs for input and appends what is there to buf_.
  PortRead Fill(uint32_t timeoutMs);

  Handle h_;
  bool terminal_;
  std::function<bool()> carrier_;
  SerialDevice* serial_;
  Clock& clock_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace telmox
