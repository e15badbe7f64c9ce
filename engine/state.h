// SPDX-License-Identifier: MIT
// EngineState: the settings and the shared parts of one session, owned by its Session:
// the link, the screen flags, the end request, the running program and the service
// queue. Threads are not handed this whole object; each gets the few parts it uses.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/link.h"
#include "engine/params.h"
#include "engine/program.h"
#include "engine/screen.h"
#include "engine/servicequeue.h"
#include "engine/termparams.h"

namespace telmox {

inline constexpr const char* kBanner = "Telmox 2.8";

struct EngineState {
  SessionParams params;
  TerminalParams terminal = DefaultTerminalParams();
  std::vector<std::string> programArgs;  // tokens left after the program name
  std::string account;  // the Linux account the program runs as (empty: this process's user)

  Link link;
  // screenMode (written by the ScreenStack), forceUpdate, binaryMode, antiBlock,
  // foregroundSession.
  ScreenFlags screen;
  std::atomic<bool> allowTaskSwitch{true};
  std::atomic<uint16_t> dosLinkSession{0};
  RunningProgram program;
  EndRequest end;
  ServiceQueue service;

  int exitCode = 1;
  // The pauses after start-up failure messages (10 s by default; TELMOX_PAUSE_MS).
  uint32_t messagePauseMs = 10000;
  uint32_t sessionNumber = 0;  // names the link-loan pipe "\PIPE\KVT<n>"
};

}  // namespace telmox
