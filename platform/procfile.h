// SPDX-License-Identifier: MIT
// Files of /proc/<pid>/ read whole. A process can end between opening such a file and
// reading it (the read then fails with ESRCH); that is an ordinary answer here, "gone",
// never an exception.
#pragma once
#include <sys/types.h>

#include <string>

namespace telmox {

// The whole of /proc/<pid>/<name> ("stat", "status", "cmdline", ...) into *out. False,
// *out empty, when the file cannot be opened or read (the process is gone, no right).
bool ReadProcFile(pid_t pid, const char* name, std::string* out);

// The rest of an open descriptor into *out; false, *out empty, on a read error.
bool ReadToEnd(int fd, std::string* out);

}  // namespace telmox
