// SPDX-License-Identifier: MIT
// telmox: the session engine, host mode and file transfer in one program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = telmox::RunTelmox(args, std::getenv("TELMOX"));
  std::fflush(nullptr);
  return code;
}
