// SPDX-License-Identifier: MIT
// The end of a session takes everything started in it along, as a hang-up of its
// terminal does: a background job in a process group of its own included. What left the
// session on purpose (setsid) or ignores hang-ups (nohup) stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/startup.h"
#include "platform/procfile.h"
#include "tests/fakes/telmox_session.h"

using namespace telmox;
using telmox::testing::ScratchDir;

namespace {

bool Running(pid_t pid) {
  ProcStat st;
  return ReadProcStat(pid, &st) && !st.ended();
}

bool GoneWithin(pid_t pid, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (!Running(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !Running(pid);
}

}  // namespace

TEST(SessionEnd, BackgroundJobsGoWithTheSessionUnlessTheyLeftIt) {
  ScratchDir dir;
  setenv("TELMOX_PIPE_DIR", (dir.path() + "/pipes").c_str(), 1);
  // Job control on: every background job gets a process group of its own, as in an
  // interactive shell.
  const std::string script = dir.Write(
      "jobs.sh", "set -m\n"
                 "sleep 600 & echo $! > " + dir.path() + "/job\n"
                 "nohup sleep 600 >/dev/null 2>&1 & echo $! > " + dir.path() + "/nohup\n"
                 "setsid sh -c 'echo $$ > " + dir.path() + "/setsid; exec sleep 600' "
                 ">/dev/null 2>&1 &\n"
                 "while [ ! -s " + dir.path() + "/setsid ]; do sleep 0.01; done\n");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int code = RunSessionInProcess({"-l", "%" + std::to_string(fds[0]), "-e", "/bin/sh", script},
                                       7800, SystemClock());
  EXPECT_EQ(code, 0);
  const pid_t job = atoi(dir.Read("job").c_str());
  const pid_t nohup = atoi(dir.Read("nohup").c_str());
  const pid_t detached = atoi(dir.Read("setsid").c_str());
  ASSERT_GT(job, 0);
  ASSERT_GT(nohup, 0);
  ASSERT_GT(detached, 0);
  EXPECT_TRUE(GoneWithin(job, 5000)) << "a background job outlived the session";
  EXPECT_TRUE(Running(nohup));
  EXPECT_TRUE(Running(detached));
  for (const pid_t p : {job, nohup, detached}) kill(p, SIGKILL);
  close(fds[0]);
  close(fds[1]);
  unsetenv("TELMOX_PIPE_DIR");
}
