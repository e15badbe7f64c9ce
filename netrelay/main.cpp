// SPDX-License-Identifier: MIT
// netrelay: the telnet/ssh front-end (not built yet).
#include <cstdio>
int main() {
  std::fputs("netrelay: not available yet\n", stderr);
  return 1;
}
