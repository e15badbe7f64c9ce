// SPDX-License-Identifier: MIT
// Named pipes as Unix-domain stream sockets under the pipe folder ($TELMOX_PIPE_DIR,
// else $XDG_RUNTIME_DIR/telmox, else /tmp/telmox-<uid>, mode 0700, sockets 0600).
// A server pipe keeps one handle number for its whole life: the accepted connection is
// dup2'd onto it and a disconnect puts an unconnected placeholder back. A pipe on another
// machine, "\\HOST:PORT\PIPE\NAME", is a TCP connection.
#pragma once
#include <cstddef>
#include <string>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

enum class PipeState : uint8_t { Disconnected = 1, Listening = 2, Connected = 3, Closing = 4 };

// True for "\PIPE\..." (any case, either separator) and "\\HOST...\PIPE\...".
bool IsPipeName(const std::string& name);
// The pipe folder, made with mode 0700 when missing ("" if it cannot be made safely).
std::string PipeDir();
// The socket path for a local pipe name ("\PIPE\KVT3" -> <dir>/KVT3).
std::string PipeSocketPath(const std::string& name);

// A listening Unix socket for a local pipe name (owner-only; a stale socket file is
// replaced, a live one gives PipeBusy).
ApiRet ListenUnixSocket(const std::string& name, int* listenFd, std::string* socketPath);

ApiRet MakeNmPipe(const std::string& name, bool inherit, Handle* out);
// Waits for a client (blocking handle) or returns PipeNotConnected at once (non-blocking).
ApiRet ConnectNmPipe(Handle h);
ApiRet DisConnectNmPipe(Handle h);
// Bytes waiting and the pipe's state. Works on server pipes and on client or plain socket handles.
ApiRet PeekNmPipe(Handle h, size_t* avail, PipeState* state);
ApiRet SetNmPHandState(Handle h, bool nonBlocking);
ApiRet QueryNmPHandState(Handle h, bool* nonBlocking);
// Opens a pipe as a client. No listener gives FileNotFound (no socket) or PipeBusy.
ApiRet OpenNmPipeClient(const std::string& name, bool inherit, Handle* out);
// The outgoing buffer size of a pipe or socket handle, 0 when h is not one.
size_t PipeOutBufferSize(Handle h);
// True when h is a socket (a pipe in the original system's terms).
bool IsSocketHandle(Handle h);
// Drops the server state kept for h (called by Close).
void ForgetNmPipe(Handle h);
// An anonymous pipe pair (pipe2).
ApiRet MakeAnonPipe(Handle* readEnd, Handle* writeEnd, bool inherit);

}  // namespace telmox
