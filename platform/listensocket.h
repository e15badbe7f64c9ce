// SPDX-License-Identifier: MIT
// ListeningSocket: a Unix socket under the pipe folder that owns its descriptor and its
// socket file: accepting connections one at a time, waiting for the next one with poll
// (woken by a WakeEvent), and removing the file when it goes.
#pragma once
#include <string>

#include "platform/apiret.h"
#include "platform/handle.h"
#include "platform/wakeup.h"

namespace telmox {

class ListeningSocket {
 public:
  ListeningSocket() = default;
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // Listens on the socket for a pipe name ("\PIPE\NAME").
  ApiRet Listen(const std::string& pipeName);
  // Waits until a client connects (conn: the connection, closed by the caller) or wake is
  // signalled (Interrupted, conn untouched).
  ApiRet Accept(WakeEvent& wake, Handle* conn);
  // Removes the socket file; the descriptor stays until destruction.
  void Unlink();
  bool listening() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace telmox
