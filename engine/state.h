// SPDX-License-Identifier: MIT
// EngineState: everything the session engine's threads share, in one owned object
// passed to each thread: the settings, the link with its locks, the shared flags
// (atomic, so the lock-free byte flags stay free of data races) and the
// events of the service and pop-up handshakes.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/link.h"
#include "engine/params.h"
#include "engine/screen.h"
#include "engine/servicerequest.h"
#include "engine/termparams.h"
#include "platform/semaphore.h"

namespace telmox {

inline constexpr const char* kBanner = "Telmox 2.8";

struct EngineState {
  SessionParams params;
  TerminalParams terminal = DefaultTerminalParams();
  std::vector<std::string> programArgs;  // tokens left after the program name

  Link link;
  GlobalLock globalLock;

  // screenMode, forceUpdate, binaryMode, antiBlock, foregroundSession.
  ScreenFlags screen;
  std::atomic<bool> allowTaskSwitch{true};
  std::atomic<bool> exitRequested{false};
  std::atomic<uint16_t> dosLinkSession{0};
  std::atomic<pid_t> childPid{0};
  std::atomic<uint8_t> serviceRequest{RequestNone};

  RamSem dosLinkWriteLock{false};
  RamSem serviceRequestEvent{true};
  RamSem serviceDoneEvent{true};
  RamSem popupKeyPosted{true};
  RamSem popupReaderReady{false};
  RamSem printerAckEvent{false};

  int exitCode = 1;
  // The pauses after start-up failure messages (10 s by default; TELMOX_PAUSE_MS).
  uint32_t messagePauseMs = 10000;
  uint32_t sessionNumber = 0;  // names the link-loan pipe "\PIPE\KVT<n>"
};

}  // namespace telmox
