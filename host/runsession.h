// SPDX-License-Identifier: MIT
// Running one session instance for host mode, and ending host mode from outside. The
// instance runs synchronously in host mode's own process group (it takes over the
// operator's terminal) and inherits the line's handle. A request to end host mode
// (SIGTERM, SIGINT, SIGHUP) is passed on to a running instance, which then ends its
// session the normal way; one that has not ended in time is killed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "host/endrequest.h"
#include "host/fdwait.h"
#include "host/spawn.h"

namespace telmox {

// Installs the handlers of the end signals (idempotent): they set HostEndRequest() and
// pass SIGTERM on to a running instance.
void InstallHostEndSignals();

// How long an instance may take to end after it was asked to.
inline constexpr uint32_t kInstanceEndGraceMs = 5000;

// Runs a program from its argument block ("!" stands for NUL: name, arguments, end), the
// ".EXE" name resolved beside this executable first, and sleeps until it ends or end is
// requested; then the instance is asked to end (SIGTERM) and killed when it has not
// ended within kInstanceEndGraceMs. True when it started and ended normally with result 0.
bool RunSessionInstance(const std::string& program, const std::string& block,
                        const InstanceHandOver& handOver, FdWaiter& waiter,
                        const EndRequest& end);

// The process id of the running instance, 0 when none runs.
pid_t RunningInstance();

// Starts the network server program (line type N) in the background, in a session of its own, with its
// argument text, and gives its process id so that it can be collected when it ends; true
// when it started.
bool StartServerProgram(const std::string& program, const std::string& arguments, pid_t* pid);

}  // namespace telmox
