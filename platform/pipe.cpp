// SPDX-License-Identifier: MIT
#include "platform/pipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace telmox {
namespace {

// Byte by byte; the unsigned char cast keeps toupper defined for bytes above 127.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Uppercases the first six characters and turns '/' into '\', so "/pipe/x" and "\PiPe\x" both
// match; a name shorter than six never does.
bool StartsWithPipePrefix(const std::string& name) {
  if (name.size() < 6) return false;
  std::string head = Upper(name.substr(0, 6));
  std::replace(head.begin(), head.end(), '/', '\\');
  return head == "\\PIPE\\";
}

// Makes dir (mode 0700) when missing; an existing one must already be private and is never
// changed (it may be a shared folder such as /tmp). "" when dir is usable, else why not.
std::string CheckPrivateDir(const std::string& dir) {
  const std::string what = "pipe folder " + dir;
  // EEXIST is not an error here: an existing folder is accepted only after the checks below.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return what + " can not be made (" + std::strerror(err) + ")";
  }
  struct stat st;
  // lstat rather than stat, so a symbolic link in place of the folder is seen as a link and
  // refused instead of followed.
  if (lstat(dir.c_str(), &st) != 0) {
    const int err = errno;
    return what + " can not be read (" + std::strerror(err) + ")";
  }
  std::string why;
  char mode[8];
  // Only used in the message; a sticky world-writable folder, 01777, prints as "1777".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (S_ISLNK(st.st_mode)) why = "a symbolic link";
  else if (!S_ISDIR(st.st_mode)) why = "not a folder";
  else if (st.st_uid != getuid()) why = "owned by user " + std::to_string(st.st_uid);
  else if ((st.st_mode & 077) != 0) why = std::string("mode ") + mode;
  return why.empty() ? std::string() : what + " is not private (" + why + "): refused";
}

// Trailing slashes are stripped below, so "/run/x/" and "/run/x" give the same socket paths; a
// lone "/" is kept.
std::string PipeDirName() {
  std::string dir;
  if (const char* d = getenv("TELMOX_PIPE_DIR"); d && *d) {
    dir = d;
  } else if (const char* x = getenv("XDG_RUNTIME_DIR"); x && *x) {
    dir = std::string(x) + "/telmox";
  } else {
    dir = "/tmp/telmox-" + std::to_string(getuid());
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Creates each folder on the way to path (below the pipe folder), mode 0700.
bool MakeParents(const std::string& base, const std::string& path) {
  // The search starts past base and its separator, so only folders below the pipe folder are made:
  // base "/d" and path "/d/A/B/S" make "/d/A", then "/d/A/B", never "/d/A/B/S" itself.
  for (size_t pos = base.size() + 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
    const std::string sub = path.substr(0, pos);
    if (mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool FillAddr(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // sun_path also needs room for the terminating zero, so a path as long as the array is refused;
  // the copy includes that zero.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// "\\HOST:PORT\PIPE\NAME": a TCP connection to HOST:PORT.
ApiRet OpenRemotePipe(const std::string& name, bool inherit, Handle* out) {
  // Skips the two leading separators; HOST:PORT runs to the next separator, or to the end when
  // there is none.
  std::string rest = name.substr(2);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  const size_t slash = rest.find('\\');
  const std::string hostPort = rest.substr(0, slash);
  // rfind takes the last colon, so the port is whatever follows it; no colon, or a colon first
  // (empty host), gives PathNotFound.
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) return ApiRet::PathNotFound;
  const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return ApiRet::PathNotFound;
  // PipeBusy remains only when no address got as far as connect; otherwise the last connect error
  // is returned.
  ApiRet result = ApiRet::PipeBusy;
  for (addrinfo* a = res; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | (inherit ? 0 : SOCK_CLOEXEC), a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      *out = fd;
      result = ApiRet::Ok;
      break;
    }
    result = ApiRetFromErrno(errno);
    ::close(fd);
  }
  freeaddrinfo(res);
  return result;
}

}  // namespace

bool IsPipeName(const std::string& name) {
  if (StartsWithPipePrefix(name)) return true;
  // Two equal leading separators ("\\" or "//") and at least one more character; a mixed "\/" does
  // not count.
  return name.size() > 2 && (name[0] == '\\' || name[0] == '/') && name[1] == name[0];
}

std::string PipeDir() {
  const std::string dir = PipeDirName();
  // The folder is made and checked anew on every call, so a later change of its mode or owner
  // shows up at once.
  return CheckPrivateDir(dir).empty() ? dir : std::string();
}

std::string PipeDirProblem() { return CheckPrivateDir(PipeDirName()); }

int RemoveStaleSessionSockets(const std::string& prefix) {
  const std::string dir = PipeDir();
  if (dir.empty() || prefix.empty()) return 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    const auto isDigit = [](unsigned char c) { return std::isdigit(c) != 0; };
    // At most nine digits, so stol can not overflow and the value fits a pid; "s1234" with prefix
    // "s" gives 1234.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), isDigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Its process must be gone: a live one (even one we may not signal) keeps its socket.
    if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    sockaddr_un addr;
    // lstat keeps a symbolic link named like a session socket from passing the socket test, so
    // only socket files themselves are removed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !FillAddr(path, &addr)) continue;
    // And nobody may listen on it (the number may have been taken by another session).
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) continue;
    const bool live = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    // Only a file that was actually unlinked counts toward the result.
    if (!live && unlink(path.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

std::string PipeSocketPath(const std::string& name) {
  if (!StartsWithPipePrefix(name)) return {};
  const std::string dir = PipeDir();
  if (dir.empty()) return {};
  // The rest is uppercased so that names match in any case, and its backslashes become folder
  // separators.
  std::string rest = Upper(name.substr(6));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // Keep the name inside the pipe folder.
  std::string clean;
  size_t start = 0;
  // start <= size lets the last part be seen; empty, "." and ".." parts are dropped, so
  // "\PIPE\..\a\\b" becomes <dir>/A/B and never leaves the pipe folder.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") clean += (clean.empty() ? "" : "/") + part;
    start = end + 1;
  }
  // A name with nothing left, such as "\PIPE\", has no socket path.
  if (clean.empty()) return {};
  return dir + "/" + clean;
}

ApiRet ListenUnixSocket(const std::string& name, int* listenFd, std::string* socketPath) {
  const std::string path = PipeSocketPath(name);
  if (path.empty()) return ApiRet::PathNotFound;
  if (!MakeParents(PipeDir(), path)) return ApiRet::PathNotFound;
  sockaddr_un addr;
  if (!FillAddr(path, &addr)) return ApiRet::InvalidParameter;

  // A socket file nobody listens on is stale and replaced; a live one means busy.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    // Anything other than a socket at the path is left untouched and refused.
    if (!S_ISSOCK(st.st_mode)) return ApiRet::AccessDenied;
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) return ApiRet::PipeBusy;
    unlink(path.c_str());
  }

  const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return ApiRetFromErrno(errno);
  // umask 077 during bind makes the socket file owner-only from the moment it appears, before the
  // chmod below.
  const mode_t old = umask(077);
  const int b = bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  // Non-blocking: a look for a client never waits; callers sleep in poll() instead.
  if (b != 0 || chmod(path.c_str(), 0600) != 0 || listen(lfd, 8) != 0 ||
      fcntl(lfd, F_SETFL, O_NONBLOCK) != 0) {
    // The || chain stops at the first failing call, so errno is that call's.
    const ApiRet r = ApiRetFromErrno(errno);
    ::close(lfd);
    return r;
  }
  *listenFd = lfd;
  *socketPath = path;
  return ApiRet::Ok;
}

ApiRet ShutdownSocket(Handle h) {
  if (!IsSocket(h)) return ApiRet::BadPipe;
  ::shutdown(h, SHUT_RDWR);
  return ApiRet::Ok;
}

ApiRet PeekSocket(Handle h, size_t* avail, bool* peerGone) {
  *avail = 0;
  *peerGone = false;
  int n = 0;
  // FIONREAD counts the waiting bytes without consuming them; a negative count is taken as 0.
  if (ioctl(h, FIONREAD, &n) != 0) return ApiRetFromErrno(errno);
  *avail = n > 0 ? static_cast<size_t>(n) : 0;
  // A zero timeout makes poll only look; POLLRDHUP also reports a peer that has shut down only its
  // writing side.
  pollfd p{h, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) < 0) return ApiRetFromErrno(errno);
  // The peer is reported gone only once everything it sent has been read.
  *peerGone = (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) && *avail == 0;
  return ApiRet::Ok;
}

ApiRet SetNonBlocking(Handle h, bool nonBlocking) {
  const int flags = fcntl(h, F_GETFL);
  if (flags < 0) return ApiRet::InvalidHandle;
  // Only O_NONBLOCK changes; every other status flag is written back as it was read.
  const int want = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(h, F_SETFL, want) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

ApiRet IsNonBlocking(Handle h, bool* nonBlocking) {
  const int flags = fcntl(h, F_GETFL);
  if (flags < 0) return ApiRet::InvalidHandle;
  *nonBlocking = flags & O_NONBLOCK;
  return ApiRet::Ok;
}

ApiRet ConnectToPipe(const std::string& name, bool inherit, Handle* out) {
  if (!StartsWithPipePrefix(name)) {
    if (IsPipeName(name)) return OpenRemotePipe(name, inherit, out);
    return ApiRet::PathNotFound;
  }
  const std::string path = PipeSocketPath(name);
  sockaddr_un addr;
  if (path.empty() || !FillAddr(path, &addr)) return ApiRet::PathNotFound;
  const int fd = socket(AF_UNIX, SOCK_STREAM | (inherit ? 0 : SOCK_CLOEXEC), 0);
  if (fd < 0) return ApiRetFromErrno(errno);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == ENOENT) return ApiRet::FileNotFound;
    // ECONNREFUSED (a socket file with no listener) and EAGAIN (a full backlog) both say the pipe
    // exists but can not take this client now.
    if (err == ECONNREFUSED || err == EAGAIN) return ApiRet::PipeBusy;
    return ApiRetFromErrno(err);
  }
  *out = fd;
  return ApiRet::Ok;
}

size_t SocketSendBufferSize(Handle h) {
  int size = 0;
  socklen_t len = sizeof size;
  // A failed query and a size that is not positive both give 0, as for a descriptor that is not a
  // socket.
  if (getsockopt(h, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0 || size <= 0) return 0;
  return static_cast<size_t>(size);
}

bool IsSocket(Handle h) {
  struct stat st;
  return h >= 0 && fstat(h, &st) == 0 && S_ISSOCK(st.st_mode);
}

ApiRet MakePipePair(Handle* readEnd, Handle* writeEnd, bool inherit) {
  int fds[2];
  // With inherit false, pipe2 sets close-on-exec on both ends in the same call.
  if (pipe2(fds, inherit ? 0 : O_CLOEXEC) != 0) return ApiRetFromErrno(errno);
  *readEnd = fds[0];
  *writeEnd = fds[1];
  return ApiRet::Ok;
}

std::string DescribePeer(Handle h) {
  const int fd = static_cast<int>(h);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // The local address family picks the description; a descriptor that is not a socket fails
  // getsockname and falls through to its terminal name.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    if (addr.ss_family == AF_UNIX) {
      ucred cred{};
      socklen_t clen = sizeof cred;
      // SO_PEERCRED gives the process and user of the peer as recorded when the connection was
      // made.
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0) return {};
      std::string user = std::to_string(cred.uid);
      passwd pw{}, *found = nullptr;
      char buf[1024];
      // The bare uid is kept when no account is found or the entry does not fit buf.
      if (getpwuid_r(cred.uid, &pw, buf, sizeof buf, &found) == 0 && found)
        user = std::string(found->pw_name) + " (uid " + std::to_string(cred.uid) + ")";
      return "process " + std::to_string(cred.pid) + ", user " + user;
    }
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return {};
    char host[NI_MAXHOST], port[NI_MAXSERV];
    // Numeric host and port only, so no name lookup is made here.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), plen, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return {};
    return std::string(host) + " port " + port;
  }
  char name[256];
  if (ttyname_r(fd, name, sizeof name) == 0) return name;
  return {};
}

}  // namespace telmox
