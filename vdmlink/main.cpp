// SPDX-License-Identifier: MIT
// vdmlink: the DOS keyboard server. Started by telmox with two inherited pipe handles,
// given in hexadecimal: the read end of the request pipe and the write end of the reply
// pipe. Types the caller's keys into raw-keyboard consoles and answers the engine's
// cursor and screen-size questions about them, until the engine stops it.
#include <cstdio>

#include "platform/rawconsole.h"
#include "vdmlink/request.h"
#include "vdmlink/server.h"

int main(int argc, char** argv) {
  int requests = -1, replies = -1;
  if (argc != 3 || !telmox::ParseHandleArgument(argv[1], &requests) ||
      !telmox::ParseHandleArgument(argv[2], &replies)) {
    std::fputs("usage: vdmlink REQUEST-HANDLE REPLY-HANDLE (hexadecimal handle numbers; "
               "started by telmox)\n",
               stderr);
    return 2;
  }
  telmox::LinuxRawConsoles consoles;
  telmox::ServeRequests(requests, replies, consoles);
  return 0;
}
