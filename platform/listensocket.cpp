// SPDX-License-Identifier: MIT
#include "platform/listensocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pipe.h"

namespace telmox {

// The socket file is removed before the descriptor is closed.
ListeningSocket::~ListeningSocket() {
  Unlink();
  if (fd_ >= 0) ::close(fd_);
}

ApiRet ListeningSocket::Listen(const std::string& pipeName) {
  return ListenUnixSocket(pipeName, &fd_, &path_);
}

ApiRet ListeningSocket::Accept(WakeEvent& wake, Handle* conn) {
  if (fd_ < 0) return ApiRet::InvalidHandle;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ApiRetFromErrno(errno);
    // The wake event is checked first, so it wins even when a client is waiting. The event is not
    // reset here.
    if (fds[1].revents) return ApiRet::Interrupted;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      *conn = c;
      return ApiRet::Ok;
    }
    // Transient accept failures go back to poll.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return ApiRetFromErrno(errno);
  }
}

void ListeningSocket::Unlink() {
  // The path is cleared, so later calls do nothing.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace telmox
