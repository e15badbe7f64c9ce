// SPDX-License-Identifier: MIT
#include "platform/procfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace telmox {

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
