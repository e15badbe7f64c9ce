// SPDX-License-Identifier: MIT
// Worker threads created suspended and released together: each thread's body first
// waits on the shared ThreadGate. Priorities are best effort.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace telmox {

class ThreadGate {
 public:
  void Release();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Starts body on a new detached-capable thread that first waits for gate.
std::thread StartSuspended(ThreadGate& gate, std::function<void()> body);

// Priority class 0 idle, 1 regular, 2 foreground server, 3 time-critical; delta -31..31.
// Applied to the calling thread where the system allows it, otherwise ignored.
void SetOwnThreadPriority(int priorityClass, int delta);

// Major version of the system interface served: 20 when DOS sessions can be served, 10 otherwise.
int OsMajorVersion();

}  // namespace telmox
