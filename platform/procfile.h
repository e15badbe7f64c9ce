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

// The fields of /proc/<pid>/stat the programs look at.
struct ProcStat {
  pid_t pid = 0;
  std::string comm;  // the name between the parentheses (it may hold blanks)
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long ttyNr = 0;  // controlling terminal: major in bits 8-15, minor in 0-7
  pid_t tpgid = 0;
  // A zombie or a dead process: gone, only waiting to be collected.
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// /proc/<pid>/stat parsed; false when it cannot be read or parsed.
bool ReadProcStat(pid_t pid, ProcStat* st);

// The rest of an open descriptor into *out; false, *out empty, on a read error.
bool ReadToEnd(int fd, std::string* out);

}  // namespace telmox
