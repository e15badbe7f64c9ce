// SPDX-License-Identifier: MIT
// vdmlink: the DOS keyboard server (not built yet).
#include <cstdio>
int main() {
  std::fputs("vdmlink: not available yet\n", stderr);
  return 1;
}
