// SPDX-License-Identifier: MIT
// The foreground program of a terminal: which process it is, its folder, its identity,
// and file access on one thread with that identity while the other threads keep theirs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/foreground.h"

using namespace telmox;

namespace {

// A scratch folder, removed with its contents.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/telmox-fg-XXXXXX";
    path = mkdtemp(name);
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) path = real;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

TEST(ProcessIdentity, ReadsTheRealIdsAndGroupsOfStatusText) {
  struct Row {
    const char* text;
    bool ok;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  };
  for (const Row& r : std::vector<Row>{
           {"Name:\tbash\nUid:\t1000\t0\t0\t0\nGid:\t100\t100\t100\t100\nGroups:\t24 27 100 \n",
            true, 1000, 100, {24, 27, 100}},
           {"Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n", true, 0, 0, {}},
           {"Uid:\t1000\t1000\t1000\t1000\n", false, 0, 0, {}},
           {"", false, 0, 0, {}}}) {
    SCOPED_TRACE(r.text);
    ProcessIdentity id;
    ASSERT_EQ(ParseProcessIdentity(r.text, &id), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(id.uid, r.uid);
    EXPECT_EQ(id.gid, r.gid);
    EXPECT_EQ(id.groups, r.groups);
  }
}

TEST(ForegroundProcess, IsTheTerminalsForegroundGroupWithItsFolder) {
  Scratch dir;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Without a program on the terminal the fallback stands.
  EXPECT_EQ(ForegroundProcess(master, 4242), 4242);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A shell-like program: leads a session on the terminal, then changes its folder.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    if (chdir(dir.path.c_str()) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(ForegroundProcess(master, 4242), child);
  std::string folder;
  ASSERT_TRUE(ProcessFolder(child, &folder));
  EXPECT_EQ(folder, dir.path);
  ProcessIdentity id;
  ASSERT_TRUE(ReadProcessIdentity(child, &id));
  EXPECT_EQ(id.uid, getuid());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ProcessFolder(child, &folder)) << "a process that has gone has no folder";
  close(master);
  close(slave);
  close(ready[0]);
  close(ready[1]);
}

TEST(ThreadFileIdentity, OneThreadActsAsTheUserTheOthersKeepTheirRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Scratch dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  const std::string secret = dir.path + "/secret";
  const int created = creat(secret.c_str(), 0600);
  ASSERT_GE(created, 0);
  close(created);
  const ProcessIdentity nobody{65534, 65534, {}};
  // Another thread of the engine, started before the switch (a thread started after it
  // would inherit the switched identity, as the kernel copies its creator's).
  std::atomic<int> step{0};
  bool otherThread = false;
  std::thread other([&] {
    while (step.load() == 0) std::this_thread::yield();
    const int fd = open(secret.c_str(), O_RDONLY);
    otherThread = fd >= 0;
    if (fd >= 0) close(fd);
    step.store(2);
  });
  {
    ThreadFileIdentity as(nobody);
    ASSERT_TRUE(as.ok());
    EXPECT_LT(open(secret.c_str(), O_RDONLY), 0) << "root's file is closed to the user";
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    EXPECT_TRUE(otherThread) << "the engine's other threads keep root's rights";
    const int made = open((dir.path + "/made").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(made, 0);
    close(made);
  }
  other.join();
  struct stat st {};
  ASSERT_EQ(stat((dir.path + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u) << "a file received belongs to the user";
  const int fd = open(secret.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << "the thread's own rights are back";
  if (fd >= 0) close(fd);
}
