// SPDX-License-Identifier: MIT
// Named pipes are Unix-domain stream sockets under the pipe folder ($TELMOX_PIPE_DIR,
// else $XDG_RUNTIME_DIR/telmox, else /tmp/telmox-<uid>; private, sockets 0600); the
// names users write ("\PIPE\NAME") map onto socket paths here. A pipe on another machine,
// "\\HOST:PORT\PIPE\NAME", is a TCP connection. Serving a pipe is PipeServer's job
// (platform/pipeserver.h); these are the socket operations around it.
#pragma once
#include <cstddef>
#include <string>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

// True for "\PIPE\..." (any case, either separator) and "\\HOST...\PIPE\...".
bool IsPipeName(const std::string& name);
// The pipe folder, made with mode 0700 when missing. An existing folder is used only when
// it is private (a folder of ours, not a symbolic link, no group or other permissions) and
// is never changed; "" when it cannot be used.
std::string PipeDir();
// Why PipeDir() gives "" ("pipe folder /x is not private (mode 1777): refused"), "" when
// it does not.
std::string PipeDirProblem();
// Removes the sockets "<prefix><pid>" of the pipe folder left by processes that died
// without removing them: the process is gone and nobody listens. Returns how many.
int RemoveStaleSessionSockets(const std::string& prefix);
// The socket path for a local pipe name ("\PIPE\KVT3" -> <dir>/KVT3).
std::string PipeSocketPath(const std::string& name);

// A listening Unix socket for a local pipe name (owner-only; a stale socket file is
// replaced, a live one gives PipeBusy).
ApiRet ListenUnixSocket(const std::string& name, int* listenFd, std::string* socketPath);

// Ends the conversation on a connected socket for both sides (the peer sees the end even
// if a child still holds a copy); the descriptor stays open.
ApiRet ShutdownSocket(Handle h);
// Bytes waiting on a connected socket, and whether its peer has gone (reported only once
// everything it sent has been read).
ApiRet PeekSocket(Handle h, size_t* avail, bool* peerGone);
ApiRet SetNonBlocking(Handle h, bool nonBlocking);
ApiRet IsNonBlocking(Handle h, bool* nonBlocking);
// Connects to a pipe as a client. No listener gives FileNotFound (no socket) or PipeBusy.
ApiRet ConnectToPipe(const std::string& name, bool inherit, Handle* out);
// The send buffer size of a socket, 0 when h is not one.
size_t SocketSendBufferSize(Handle h);
bool IsSocket(Handle h);
// Who is on the other end of h, as far as the system says: a local socket's process and
// user ("process 123, user alice (uid 1000)"), a network peer's address, a terminal's
// device name; empty when nothing is known.
std::string DescribePeer(Handle h);
// An anonymous pipe (pipe2): readEnd, writeEnd.
ApiRet MakePipePair(Handle* readEnd, Handle* writeEnd, bool inherit);

}  // namespace telmox
