// SPDX-License-Identifier: MIT
// netrelay: the telnet front-end of Telmox.
#include "netrelay/netrelay.h"

int main(int argc, char** argv) { return telmox::RunNetRelay(argc, argv); }
