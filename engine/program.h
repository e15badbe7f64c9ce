// SPDX-License-Identifier: MIT
// The user's program as the session's threads see it, and the request to end the
// session. ProgramControl is what other threads may do to the program (Ctrl-C to its
// process group, kill its whole tree); RunningProgram is the real one over a process id.
// The session's EndRequest (host/endrequest.h) is set once by whoever ends the session
// (TerminateSession, a signal, the screen thread) and wakes the thread that waits for
// the program.
#pragma once
#include <sys/types.h>

#include <atomic>

#include "host/endrequest.h"

namespace telmox {

class ProgramControl {
 public:
  virtual ~ProgramControl() = default;
  virtual void Break() = 0;     // Ctrl-C to the program's process group
  virtual void KillTree() = 0;  // everything in the program's process group
};

class RunningProgram : public ProgramControl {
 public:
  void Set(pid_t pid) { pid_.store(pid); }
  pid_t pid() const { return pid_.load(); }
  void Break() override;
  void KillTree() override;

 private:
  std::atomic<pid_t> pid_{0};
};

}  // namespace telmox
