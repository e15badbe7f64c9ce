// SPDX-License-Identifier: MIT
// The engine's worker threads: created suspended in a fixed order, then released
// together once the start-up is complete. None ends before the process.
#pragma once
#include <cstdint>
#include <functional>

namespace telmox {

struct WorkerBodies {
  std::function<void()> printerMonitor;  // only with remote printing
  std::function<void()> remoteInput;
  std::function<void()> screen;
  std::function<void()> keyboardMonitor;
  std::function<void()> linkLoan;
  std::function<void()> service;
};

// Class and delta of the screen thread from "-prty": tens digit the class, units u give
// the delta 6u - 24.
void ScreenPriority(uint16_t screenPriority, int* priorityClass, int* delta);

// Starts every non-empty body on its own detached thread and releases them together.
void StartWorkers(const WorkerBodies& bodies, uint16_t screenPriority);

}  // namespace telmox
