// SPDX-License-Identifier: MIT
// Handles are POSIX file descriptors. "Inherited" means no FD_CLOEXEC, so a handle
// number passed on a command line ("-l %5") is really open in the child. A serial line's
// read mode and time-outs are applied by ReadSerial and WriteSerial (platform/serial.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/apiret.h"

namespace telmox {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// Reads up to n bytes, what one read() gives; on a non-blocking pipe with nothing waiting,
// NoData. End of stream is Ok with got 0.
ApiRet Read(Handle h, void* buf, size_t n, size_t* got);
// Writes all n bytes unless an error stops it.
ApiRet Write(Handle h, const void* buf, size_t n, size_t* written);
// Write, except that on a non-blocking descriptor that stays full for stallMs (-1: no
// limit) it gives up with Ok and *written short.
ApiRet WriteWithin(Handle h, const void* buf, size_t n, size_t* written, int stallMs);
// Closes the handle.
ApiRet Close(Handle h);
ApiRet SetInherit(Handle h, bool inherit);
bool IsOpenHandle(Handle h);
// Waits until everything written has been transmitted (tcdrain on a tty; nothing on a
// socket).
ApiRet DrainOutput(Handle h);
// Duplicates h onto a new handle number (not inherited).
ApiRet DupHandle(Handle h, Handle* out);

}  // namespace telmox
