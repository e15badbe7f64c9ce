// SPDX-License-Identifier: MIT
#include "engine/workers.h"

#include <memory>

#include "platform/thread.h"

namespace telmox {

// E.g. 14 gives class 1, delta 6*4-24 = 0; 29 gives class 2, delta 30.
void ScreenPriority(uint16_t screenPriority, int* priorityClass, int* delta) {
  *priorityClass = screenPriority / 10;
  *delta = 6 * (screenPriority % 10) - 24;
}

void StartWorkers(const WorkerBodies& bodies, uint16_t screenPriority) {
  // The gate outlives every thread: they run until the process ends.
  auto* gate = new ThreadGate;
  int cls = 1, delta = 0;
  ScreenPriority(screenPriority, &cls, &delta);
  // Each thread starts held on the shared gate, so no body runs before all are created; empty
  // bodies are skipped.
  auto start = [gate](const std::function<void()>& body, int pc, int pd) {
    if (!body) return;
    StartSuspended(*gate, [body, pc, pd] {
      SetOwnThreadPriority(pc, pd);
      body();
    }).detach();
  };
  start(bodies.printerMonitor, 3, 0);
  start(bodies.remoteInput, 1, 0);
  start(bodies.screen, cls, delta);
  start(bodies.keyboardMonitor, 1, 1);
  start(bodies.linkLoan, 1, 0);
  start(bodies.service, 1, 0);
  // Only now, after every start, do the bodies run.
  gate->Release();
}

}  // namespace telmox
