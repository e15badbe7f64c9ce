// SPDX-License-Identifier: MIT
// Reaching the engine: netrelay connects to the pipe of TELMOX.CFG and starts host mode
// only when nobody serves it (no socket, or a socket nobody listens on), never for a
// pipe on another machine. The host mode it starts is a service left running: it serves
// the pipe for every later call until it is stopped. Starts are serialised by a lock
// file beside the pipe's socket, so two calls at once start one host mode, not two.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "netrelay/engineconnect.h"
#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

enum class [[nodiscard]] ReachResult : uint8_t {
  Connected,      // served already, or by the host mode just started
  StartFailed,    // host mode could not be started
  HostEnded,      // the host mode started ended before serving the pipe
  NoConnection,   // nobody answered within the attempts
  Interrupted,    // the wait was cut short (the program is asked to end)
};

struct ReachSteps {
  std::function<ApiRet(Handle*)> connect;
  std::function<bool()> startHost;  // false when it cannot be started
  std::function<bool()> hostEnded;  // the host mode started has already ended
  std::function<bool(uint32_t ms)> pause;
};

// True for the answers of a connect that mean nobody serves the pipe.
bool NobodyServes(ApiRet connectResult);

// Connects; when nobody serves the pipe and startAllowed, starts host mode once and waits
// for it to serve. *started tells whether host mode was started.
ReachResult ReachEngine(const ReachSteps& steps, bool startAllowed, ConnectPolicy policy,
                        Handle* out, bool* started);

// An exclusive lock on "<socket path>.lock" in the pipe folder while held (none when the
// file cannot be made; a start then goes unserialised).
class StartLock {
 public:
  explicit StartLock(const std::string& pipeName);
  ~StartLock();
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace telmox
