// SPDX-License-Identifier: MIT
#include "platform/pipeserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pipe.h"

namespace telmox {
namespace {

// An unconnected Unix socket holds the handle number between connections, so dup3 can later put a
// connection onto that same number.
int NewPlaceholder(bool inherit) {
  return socket(AF_UNIX, SOCK_STREAM | (inherit ? 0 : SOCK_CLOEXEC), 0);
}

}  // namespace

PipeServer::~PipeServer() {
  // The socket file goes first, so no new client can find the name while the descriptors are being
  // closed.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (listenFd_ >= 0) ::close(listenFd_);
  if (handle_ >= 0) ::close(handle_);
}

ApiRet PipeServer::Listen(const std::string& pipeName, bool inherit) {
  // A second Listen keeps the existing socket and reports Ok, whatever pipeName or inherit it is
  // given.
  if (listenFd_ >= 0) return ApiRet::Ok;
  int lfd = -1;
  std::string path;
  if (const ApiRet r = ListenUnixSocket(pipeName, &lfd, &path); Failed(r)) return r;
  const int h = NewPlaceholder(inherit);
  if (h < 0) {
    const ApiRet r = ApiRetFromErrno(errno);
    ::close(lfd);
    ::unlink(path.c_str());
    return r;
  }
  listenFd_ = lfd;
  path_ = path;
  handle_ = h;
  inherit_ = inherit;
  connected_ = false;
  return ApiRet::Ok;
}

ApiRet PipeServer::Accept() {
  if (listenFd_ < 0) return ApiRet::BadPipe;
  if (connected_) return ApiRet::Ok;
  int c;
  do {
    // The listener is non-blocking, so accept4 returns at once; SOCK_CLOEXEC keeps the short-lived
    // descriptor out of programs started meanwhile.
    c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (c < 0 && errno == EINTR);
  if (c < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ApiRet::PipeNotConnected;
    return ApiRetFromErrno(errno);
  }
  // The connection is blocking, as the session instance expects.
  const int flags = fcntl(c, F_GETFL);
  if (flags >= 0) (void)fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
  // dup3 closes the placeholder on handle_ and puts the connection there in one step; inherit_
  // decides its close-on-exec flag.
  const int r = dup3(c, handle_, inherit_ ? 0 : O_CLOEXEC);
  ::close(c);
  if (r < 0) return ApiRetFromErrno(errno);
  connected_ = true;
  return ApiRet::Ok;
}

ApiRet PipeServer::Disconnect() {
  if (handle_ < 0) return ApiRet::BadPipe;
  // Cleared first, so connected() is false even when making the new placeholder fails.
  connected_ = false;
  ::shutdown(handle_, SHUT_RDWR);
  const int p = NewPlaceholder(inherit_);
  if (p < 0) return ApiRetFromErrno(errno);
  const int r = dup3(p, handle_, inherit_ ? 0 : O_CLOEXEC);
  ::close(p);
  return r < 0 ? ApiRetFromErrno(errno) : ApiRet::Ok;
}

}  // namespace telmox
