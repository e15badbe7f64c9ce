// SPDX-License-Identifier: MIT
// Handles are POSIX file descriptors. "Inherited" means no FD_CLOEXEC, so a handle
// number passed on a command line ("-l %5") is really open in the child. Read honours
// the per-handle time-outs of serial devices and the blocking state of pipes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/apiret.h"

namespace telmox {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// Reads up to n bytes. On a serial handle the device control block's read time-out
// applies (got may be 0 with Ok on a time-out); on a non-blocking pipe with nothing
// waiting, NoData. End of stream is Ok with got 0.
ApiRet Read(Handle h, void* buf, size_t n, size_t* got);
// Writes all n bytes unless an error or a serial write time-out stops it.
ApiRet Write(Handle h, const void* buf, size_t n, size_t* written);
// Closes the handle and everything the platform keeps for it (pipe listener, serial state).
ApiRet Close(Handle h);
ApiRet SetInherit(Handle h, bool inherit);
bool IsOpenHandle(Handle h);
// DosBufReset: waits until written data has gone (tcdrain on a tty; nothing on a socket).
ApiRet BufReset(Handle h);
// Duplicates h onto a new handle number (not inherited).
ApiRet DupHandle(Handle h, Handle* out);

}  // namespace telmox
