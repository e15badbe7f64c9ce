// SPDX-License-Identifier: MIT
// Finding the listening socket behind a Unix-domain socket path among this process's own
// descriptors. A server pipe keeps its listener to itself; a thread that wants to sleep
// in poll() until a client arrives looks it up by the pipe's socket path. The descriptor
// is only borrowed: it stays owned (and closed) by the pipe.
#pragma once
#include <string>

namespace telmox {

// The descriptor of this process's stream socket listening at path, -1 when none.
int FindListeningSocket(const std::string& path);

}  // namespace telmox
