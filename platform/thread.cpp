// SPDX-License-Identifier: MIT
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/rawconsole.h"

namespace telmox {

void SetOwnThreadPriority(int priorityClass, int delta) {
  // Map the class and delta onto a nice value for this thread only; raising priority
  // usually needs privileges, and a refusal is ignored.
  int nice = 0;
  switch (priorityClass) {
    case 0: nice = 15; break;
    case 2: nice = -5; break;
    case 3: nice = -10; break;
    default: nice = 0; break;
  }
  nice -= delta / 8;
  if (nice > 19) nice = 19;
  if (nice < -20) nice = -20;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, nice);
}

// 20 only where vdmlink has work: DOS sessions (raw-keyboard consoles) can be served.
int OsMajorVersion() { return RawConsolesServe() ? 20 : 10; }

}  // namespace telmox
