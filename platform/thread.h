// SPDX-License-Identifier: MIT
// Thread priorities (best effort, as nice values of the calling thread) and the version
// of the system interface the engine reports.
#pragma once

namespace telmox {

// Priority class 0 idle, 1 regular, 2 foreground server, 3 time-critical; delta -31..31.
// Applied to the calling thread where the system allows it, otherwise ignored.
void SetOwnThreadPriority(int priorityClass, int delta);

// Major version of the system interface served: 20 when DOS sessions can be served, 10 otherwise.
int OsMajorVersion();

}  // namespace telmox
