// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
