// SPDX-License-Identifier: MIT
#include "platform/procfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace telmox {

// A non-positive pid is refused without opening anything; out is cleared first, so false always
// leaves it empty.
bool ReadProcFile(pid_t pid, const char* name, std::string* out) {
  out->clear();
  if (pid <= 0) return false;
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ReadToEnd(fd, out);
  ::close(fd);
  return ok;
}

bool ReadProcStat(pid_t pid, ProcStat* st) {
  std::string line;
  if (!ReadProcFile(pid, "stat", &line)) return false;
  const size_t open = line.find('(');
  // comm may hold blanks and ')', so the last ')' ends it: "12 (a) b) S 1 ..." gives comm "a) b"
  // and state 'S'.
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  st->pid = static_cast<pid_t>(std::atoi(line.c_str()));
  st->comm = line.substr(open + 1, close - open - 1);
  // Succeeds only when all six fields after comm parse.
  return std::sscanf(line.c_str() + close + 1, " %c %d %d %d %lu %d", &st->state, &st->ppid,
                     &st->pgrp, &st->session, &st->ttyNr, &st->tpgid) == 6;
}

bool ReadToEnd(int fd, std::string* out) {
  out->clear();
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  if (!ok) out->clear();
  return ok;
}

}  // namespace telmox
