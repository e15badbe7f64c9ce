// SPDX-License-Identifier: MIT
// LinkLoan: lends the remote link to an external transfer program running in the
// session, through the pipe "\PIPE\KVT<session>" (a Unix socket). One 2-byte request per
// connection: 0xFFFF switches between the session's screen and a followed console (with
// task switching), the link's descriptor number borrows the link (reply 0x00, both link
// locks held), anything else gives it back.
#pragma once
#include <atomic>
#include <functional>
#include <stop_token>
#include <string>

#include "engine/link.h"
#include "engine/screenstack.h"
#include "platform/listensocket.h"
#include "platform/wakeup.h"

namespace telmox {

std::string LinkLoanPipeName(uint32_t session);

// What the link-loan thread works with.
struct LinkLoanParts {
  RemoteLink& link;
  ScreenStack& screens;
  std::atomic<bool>& forceUpdate;
  std::function<void()> screenChanged;
  const std::atomic<bool>& allowTaskSwitch;
};

class LinkLoan {
 public:
  explicit LinkLoan(LinkLoanParts parts) : p_(std::move(parts)) {}
  // Creates the pipe; false when it cannot be made (no loans then).
  bool Create(const std::string& pipeName);
  // Serves one connection: accept, one request, close. Returns at once on stop.
  void ServeOne(std::stop_token stop = {});
  // The thread body: ServeOne until stop is requested.
  void Run(std::stop_token stop);
  bool loanActive() const { return loanActive_.load(); }
  // Removes the pipe's socket file so no stale name is left.
  void Unlink() { socket_.Unlink(); }
  // Gives a borrowed link back (the session ends while a borrower holds it).
  void GiveBack();

 private:
  void Serve(uint16_t request, Handle conn);

  LinkLoanParts p_;
  ListeningSocket socket_;
  WakeEvent wake_;
  std::atomic<bool> loanActive_{false};
};

}  // namespace telmox
