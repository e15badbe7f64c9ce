// SPDX-License-Identifier: MIT
// PipeServer: a local named pipe this process serves: a listening Unix socket under the
// pipe folder (owner-only) and one client connection at a time. The connection always
// has the same descriptor number, handle(): host mode hands that number to the session
// it starts ("-l %<n>"), and the next caller's connection takes the number again. Between
// connections the number holds an unconnected socket, so it is never reused by anything
// else. The server owns its descriptors and its socket file and removes both when it goes.
#pragma once
#include <string>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

class PipeServer {
 public:
  PipeServer() = default;
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Listens for the pipe name ("\PIPE\NAME"); inherit: handle() is passed on to programs
  // this process starts. PipeBusy when another process serves the name.
  ApiRet Listen(const std::string& pipeName, bool inherit);
  // The connection's descriptor (kNoHandle before Listen).
  Handle handle() const { return handle_; }
  // The listening socket, to sleep in poll() on until a client comes.
  int listenFd() const { return listenFd_; }
  // Takes a waiting client onto handle() without blocking: Ok (also when one is already
  // connected), PipeNotConnected when none is waiting.
  ApiRet Accept();
  // Ends the conversation (the client sees the end even if a child still holds a copy
  // of the connection) and puts an unconnected socket back on handle().
  ApiRet Disconnect();
  bool connected() const { return connected_; }

 private:
  Handle handle_ = kNoHandle;
  int listenFd_ = -1;
  std::string path_;
  bool inherit_ = false;
  bool connected_ = false;
};

}  // namespace telmox
