// SPDX-License-Identifier: MIT
// LinkLoanThread: lends the remote link to an external transfer program running in the
// session, through the pipe "\PIPE\KVT<session>". One 2-byte request per connection:
// 0xFFFF toggles the screen mode (with task switching), the link's handle number borrows
// the link (reply 0x00, both link locks held), anything else gives it back.
#pragma once
#include <string>

#include "engine/state.h"
#include "platform/handle.h"

namespace telmox {

std::string LinkLoanPipeName(uint32_t session);

class LinkLoan {
 public:
  explicit LinkLoan(EngineState& state) : s_(state) {}
  // Creates the pipe; false when it cannot be made (no loans then).
  bool Create(const std::string& pipeName);
  // Serves one connection: connect, one request, disconnect.
  void ServeOne();
  // The thread body: ServeOne for the life of the process.
  void Run();
  bool loanActive() const { return loanActive_.load(); }
  // Removes the pipe's socket so no stale name is left when the process ends.
  void Unlink();
  Handle pipe() const { return pipe_; }
  ~LinkLoan();

 private:
  void Handle16(uint16_t request);

  EngineState& s_;
  Handle pipe_ = kNoHandle;
  std::string path_;
  std::atomic<bool> loanActive_{false};
};

}  // namespace telmox
