// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/pipeserver.h"

using namespace telmox;

namespace {

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telmox-pipes-XXXXXX";
    base_ = mkdtemp(tmpl);
    dir_ = base_ + "/p";
    setenv("TELMOX_PIPE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TELMOX_PIPE_DIR");
    std::system(("rm -rf " + base_).c_str());
  }
  std::string base_, dir_;
};

}  // namespace

TEST_F(PipeTest, NamesMapIntoThePrivateFolder) {
  EXPECT_EQ(PipeSocketPath("\\PIPE\\kvt3"), dir_ + "/KVT3");
  EXPECT_EQ(PipeSocketPath("\\pipe\\sub\\Name"), dir_ + "/SUB/NAME");
  EXPECT_EQ(PipeSocketPath("/PIPE/x"), dir_ + "/X");
  EXPECT_EQ(PipeSocketPath("\\PIPE\\..\\..\\etc"), dir_ + "/ETC");  // stays inside
  EXPECT_EQ(PipeSocketPath("COM1"), "");
  EXPECT_TRUE(IsPipeName("\\\\host:23\\PIPE\\X"));
  EXPECT_FALSE(IsPipeName("COM2"));
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PipeTest, ServerLifecycleKeepsItsHandleNumber) {
  struct stat st;
  Handle server;
  {
    PipeServer pipe;
    ASSERT_EQ(pipe.Listen("\\PIPE\\LINE", true), ApiRet::Ok);
    server = pipe.handle();
    ASSERT_EQ(stat((dir_ + "/LINE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(pipe.connected());
    EXPECT_EQ(pipe.Accept(), ApiRet::PipeNotConnected);  // nobody there yet: no wait

    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      Handle client;
      ASSERT_EQ(ConnectToPipe("\\pipe\\line", false, &client), ApiRet::Ok);
      ASSERT_EQ(pipe.Accept(), ApiRet::Ok);
      EXPECT_EQ(pipe.handle(), server);
      // The connection blocks, as the session instance on it expects.
      bool nb = true;
      ASSERT_EQ(IsNonBlocking(server, &nb), ApiRet::Ok);
      EXPECT_FALSE(nb);
      size_t n;
      ASSERT_EQ(Write(client, "hello", 5, &n), ApiRet::Ok);
      size_t avail = 0;
      bool gone = true;
      for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(PeekSocket(server, &avail, &gone), ApiRet::Ok);
        if (avail == 5) break;
        usleep(1000);
      }
      EXPECT_EQ(avail, 5u);
      EXPECT_FALSE(gone);
      (void)Close(client);
      // The peer is gone, but what it sent is still there to read first.
      ASSERT_EQ(PeekSocket(server, &avail, &gone), ApiRet::Ok);
      EXPECT_FALSE(gone);
      char buf[8];
      size_t got;
      ASSERT_EQ(Read(server, buf, sizeof buf, &got), ApiRet::Ok);
      EXPECT_EQ(std::string(buf, got), "hello");
      ASSERT_EQ(PeekSocket(server, &avail, &gone), ApiRet::Ok);
      EXPECT_TRUE(gone);
      ASSERT_EQ(pipe.Disconnect(), ApiRet::Ok);
      EXPECT_FALSE(pipe.connected());
      EXPECT_TRUE(IsOpenHandle(server));  // the number stays taken between callers
    }
  }
  EXPECT_NE(stat((dir_ + "/LINE").c_str(), &st), 0);  // the socket file goes with the pipe
}

TEST_F(PipeTest, ClientErrorsAndBusyAndStaleSockets) {
  Handle h;
  EXPECT_EQ(ConnectToPipe("\\PIPE\\NOBODY", false, &h), ApiRet::FileNotFound);
  const std::string path = dir_ + "/ONE";
  const std::string copy = base_ + "/stale";
  {
    PipeServer server;
    ASSERT_EQ(server.Listen("\\PIPE\\ONE", false), ApiRet::Ok);
    PipeServer second;
    EXPECT_EQ(second.Listen("\\PIPE\\ONE", false), ApiRet::PipeBusy);
    // Keep the socket file past its server: a file left by a process that died.
    ASSERT_EQ(link(path.c_str(), copy.c_str()), 0);
  }
  ASSERT_EQ(rename(copy.c_str(), path.c_str()), 0);
  EXPECT_EQ(ConnectToPipe("\\PIPE\\ONE", false, &h), ApiRet::PipeBusy);
  PipeServer again;
  EXPECT_EQ(again.Listen("\\PIPE\\ONE", false), ApiRet::Ok);  // the stale file is replaced
}

TEST_F(PipeTest, AClientOpenedByNameWakesThePollOnTheListener) {
  PipeServer server;
  ASSERT_EQ(server.Listen("\\PIPE\\WAIT", false), ApiRet::Ok);
  std::thread client([] {
    Handle c;
    ASSERT_EQ(OpenObject("\\PIPE\\WAIT", Access::ReadWrite, Share::DenyNone,
                         OpenAction::OpenExisting, false, &c),
              ApiRet::Ok);
    size_t n;
    EXPECT_EQ(Write(c, "x", 1, &n), ApiRet::Ok);
    (void)Close(c);
  });
  pollfd p{server.listenFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(server.Accept(), ApiRet::Ok);
  char b;
  size_t got;
  EXPECT_EQ(Read(server.handle(), &b, 1, &got), ApiRet::Ok);
  EXPECT_EQ(got, 1u);
  client.join();
}

// An existing folder named as the pipe folder is used only when it is private, and never
// changed: TELMOX_PIPE_DIR=/tmp must not lock other users out of /tmp.
TEST_F(PipeTest, AFolderThatIsNotPrivateIsRefusedAndLeftAlone) {
  const struct {
    const char* name;
    const char* make;  // shell command run with $D set to the pipe folder
    std::string problem;
    mode_t mode;       // of the folder afterwards (lstat), 0: not checked
  } rows[] = {
      {"a private folder of ours", "mkdir -m 700 $D", "", 040700},
      {"a shared folder like /tmp", "mkdir $D && chmod 1777 $D", " is not private (mode 1777): refused",
       041777},
      {"group may read", "mkdir $D && chmod 750 $D", " is not private (mode 0750): refused", 040750},
      {"a symbolic link to a private folder", "mkdir -m 700 $D.real && ln -s $D.real $D",
       " is not private (a symbolic link): refused", 0},
      {"a file", "touch $D", " is not private (not a folder): refused", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::system(("rm -rf " + dir_ + " " + dir_ + ".real").c_str());
    ASSERT_EQ(std::system(("D=" + dir_ + "; " + r.make).c_str()), 0);
    const std::string problem = r.problem.empty() ? "" : "pipe folder " + dir_ + r.problem;
    EXPECT_EQ(PipeDirProblem(), problem);
    EXPECT_EQ(PipeDir(), problem.empty() ? dir_ : "");
    int fd = -1;
    std::string path;
    const ApiRet listened = ListenUnixSocket("\\PIPE\\X", &fd, &path);
    EXPECT_EQ(listened == ApiRet::Ok, problem.empty());
    if (fd >= 0) close(fd);
    struct stat st;
    ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
    if (r.mode) {
      EXPECT_EQ(st.st_mode & 047777, r.mode) << std::oct << st.st_mode;
    }
  }
}

// Sockets "KVT<pid>" of sessions that were killed outright are swept; anything that might
// still be in use, or is not such a socket, stays.
TEST_F(PipeTest, StaleSessionSocketsAreRemoved) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string gone = std::to_string(dead), alive = std::to_string(getpid());
  enum Kind { kSocket, kListening, kFile };
  const struct {
    const char* name;
    std::string file;
    Kind kind;
    bool removed;
  } rows[] = {
      {"process gone, nobody listens", "KVT" + gone, kSocket, true},
      {"process gone, but somebody listens", "KVT" + gone, kListening, false},
      {"process alive", "KVT" + alive, kSocket, false},
      {"not a socket", "KVT" + gone, kFile, false},
      {"another prefix", "LINE" + gone, kSocket, false},
      {"not a number", "KVT" + gone + "x", kSocket, false},
  };
  ASSERT_NE(PipeDir(), "");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir_ + "/" + r.file;
    int fd = -1;
    if (r.kind == kFile) {
      fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    } else {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      if (r.kind == kListening) {
        ASSERT_EQ(listen(fd, 1), 0);
      }
    }
    ASSERT_GE(fd, 0);
    if (r.kind != kListening) close(fd);  // the file stays behind its closed descriptor
    EXPECT_EQ(RemoveStaleSessionSockets("KVT"), r.removed ? 1 : 0);
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, r.removed);
    if (r.kind == kListening) close(fd);
    unlink(path.c_str());
  }
}

// Who is on the other end: a local socket names the process and its user, a terminal
// its device, anything else nothing.
TEST(DescribePeer, SocketTerminalAndFile) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string peer = DescribePeer(sv[0]);
  EXPECT_EQ(peer.rfind("process " + std::to_string(getpid()) + ", user ", 0), 0u) << peer;
  EXPECT_NE(peer.find("(uid " + std::to_string(getuid()) + ")"), std::string::npos) << peer;
  close(sv[0]);
  close(sv[1]);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_EQ(DescribePeer(slave), slaveName);
  close(slave);
  close(master);
  const int file = open("/dev/null", O_RDONLY);
  EXPECT_EQ(DescribePeer(file), "");
  close(file);
}
