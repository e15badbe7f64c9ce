// SPDX-License-Identifier: MIT
#include "platform/procfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace telmox {
namespace {

TEST(ReadProcFile, ALiveProcessAndOneThatIsGone) {
  std::string text;
  ASSERT_TRUE(ReadProcFile(getpid(), "stat", &text));
  EXPECT_EQ(text.rfind(std::to_string(getpid()) + " (", 0), 0u) << text;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  text = "stale";
  EXPECT_FALSE(ReadProcFile(child, "stat", &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ReadProcFile(0, "stat", &text));
}

// The fields after the name, also when the name holds blanks and parentheses; a zombie
// reads as ended.
TEST(ReadProcStat, FieldsOfAChildNamedAwkwardly) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[0]);
    prctl(PR_SET_NAME, "x) (y z", 0, 0, 0);
    (void)!write(go[1], "n", 1);
    pause();
    _exit(0);
  }
  close(go[1]);
  char c;
  ASSERT_EQ(read(go[0], &c, 1), 1);
  close(go[0]);
  ProcStat st;
  ASSERT_TRUE(ReadProcStat(child, &st));
  EXPECT_EQ(st.pid, child);
  EXPECT_EQ(st.comm, "x) (y z");
  EXPECT_EQ(st.ppid, getpid());
  EXPECT_EQ(st.pgrp, getpgrp());
  EXPECT_EQ(st.session, getsid(0));
  EXPECT_FALSE(st.ended());
  kill(child, SIGKILL);
  for (int i = 0; i < 1000 && ReadProcStat(child, &st) && !st.ended(); ++i) usleep(1000);
  EXPECT_TRUE(st.ended());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(ReadProcStat(child, &st));
}

// A process that ends between the opening of its /proc file and the read: the read
// fails (ESRCH) and that is an answer, not an exception - the session's end sweeps
// processes that are ending at that very moment.
TEST(ReadProcFile, AProcessEndingBetweenOpenAndRead) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char c;
    (void)!read(go[0], &c, 1);
    _exit(0);
  }
  close(go[0]);
  const std::string path = "/proc/" + std::to_string(child) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::string text = "stale";
  EXPECT_FALSE(ReadToEnd(fd, &text));
  EXPECT_EQ(text, "");
  close(fd);
  // The callers built on it answer "none" for such a process.
  EXPECT_TRUE(ProcessesInSession(child, false).empty());
}

}  // namespace
}  // namespace telmox
