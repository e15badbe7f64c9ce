// SPDX-License-Identifier: MIT
#include "platform/listener.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace telmox {
namespace {

// True only for a listening Unix-domain socket whose bound path equals path exactly.
bool ListensAt(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int listening = 0;
  socklen_t len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) return false;
  sockaddr_un addr{};
  len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sun_family != AF_UNIX)
    return false;
  // sun_path need not end in a NUL, so its length is bounded by the address length that
  // getsockname reported.
  const size_t n = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  return strnlen(addr.sun_path, n) == path.size() && path.compare(0, path.size(), addr.sun_path, path.size()) == 0;
}

}  // namespace

int FindListeningSocket(const std::string& path) {
  if (path.empty()) return -1;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  // The directory's own descriptor appears in the listing and is skipped.
  const int own = dirfd(d);
  int found = -1;
  while (dirent* e = readdir(d)) {
    // This skips "." and "..".
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = atoi(e->d_name);
    // The first match wins. The descriptor stays open after closedir because only the directory is
    // closed.
    if (fd != own && ListensAt(fd, path)) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace telmox
