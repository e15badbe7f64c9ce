// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/file.h"
#include "platform/pipe.h"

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
  Handle server;
  ASSERT_EQ(MakeNmPipe("\\PIPE\\LINE", true, &server), ApiRet::Ok);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/LINE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  size_t avail;
  PipeState state;
  ASSERT_EQ(PeekNmPipe(server, &avail, &state), ApiRet::Ok);
  EXPECT_EQ(state, PipeState::Listening);
  ASSERT_EQ(SetNmPHandState(server, true), ApiRet::Ok);
  EXPECT_EQ(ConnectNmPipe(server), ApiRet::PipeNotConnected);  // nobody there yet

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Handle client;
    ASSERT_EQ(OpenNmPipeClient("\\pipe\\line", false, &client), ApiRet::Ok);
    ASSERT_EQ(ConnectNmPipe(server), ApiRet::Ok);
    size_t n;
    ASSERT_EQ(Write(client, "hello", 5, &n), ApiRet::Ok);
    // Non-blocking state survives the reconnection.
    bool nb = false;
    ASSERT_EQ(QueryNmPHandState(server, &nb), ApiRet::Ok);
    EXPECT_TRUE(nb);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(PeekNmPipe(server, &avail, &state), ApiRet::Ok);
      if (avail == 5) break;
      usleep(1000);
    }
    EXPECT_EQ(avail, 5u);
    EXPECT_EQ(state, PipeState::Connected);
    (void)Close(client);
    // The peer is gone, but what it sent is still there to read first.
    ASSERT_EQ(PeekNmPipe(server, &avail, &state), ApiRet::Ok);
    EXPECT_EQ(state, PipeState::Connected);
    char buf[8];
    size_t got;
    ASSERT_EQ(Read(server, buf, sizeof buf, &got), ApiRet::Ok);
    EXPECT_EQ(std::string(buf, got), "hello");
    ASSERT_EQ(PeekNmPipe(server, &avail, &state), ApiRet::Ok);
    EXPECT_EQ(state, PipeState::Closing);
    ASSERT_EQ(DisConnectNmPipe(server), ApiRet::Ok);
    ASSERT_EQ(PeekNmPipe(server, &avail, &state), ApiRet::Ok);
    EXPECT_EQ(state, PipeState::Listening);
  }
  ASSERT_EQ(Close(server), ApiRet::Ok);
  EXPECT_NE(stat((dir_ + "/LINE").c_str(), &st), 0);  // the socket file goes with the pipe
}

TEST_F(PipeTest, ClientErrorsAndBusyAndStaleSockets) {
  Handle h;
  EXPECT_EQ(OpenNmPipeClient("\\PIPE\\NOBODY", false, &h), ApiRet::FileNotFound);
  Handle server;
  ASSERT_EQ(MakeNmPipe("\\PIPE\\ONE", false, &server), ApiRet::Ok);
  Handle second;
  EXPECT_EQ(MakeNmPipe("\\PIPE\\ONE", false, &second), ApiRet::PipeBusy);
  // A socket file left behind by a process that died is replaced.
  const std::string path = dir_ + "/ONE";
  ASSERT_EQ(Close(server), ApiRet::Ok);
  ASSERT_EQ(MakeNmPipe("\\PIPE\\ONE", false, &server), ApiRet::Ok);
  const std::string copy = base_ + "/stale";
  ASSERT_EQ(link(path.c_str(), copy.c_str()), 0);
  ASSERT_EQ(Close(server), ApiRet::Ok);
  ASSERT_EQ(rename(copy.c_str(), path.c_str()), 0);
  EXPECT_EQ(OpenNmPipeClient("\\PIPE\\ONE", false, &h), ApiRet::PipeBusy);
  ASSERT_EQ(MakeNmPipe("\\PIPE\\ONE", false, &server), ApiRet::Ok);
  (void)Close(server);
}

TEST_F(PipeTest, BlockingConnectWaitsForTheClient) {
  Handle server;
  ASSERT_EQ(MakeNmPipe("\\PIPE\\WAIT", false, &server), ApiRet::Ok);
  std::thread client([] {
    usleep(50000);
    Handle c;
    ASSERT_EQ(OpenObject("\\PIPE\\WAIT", Access::ReadWrite, Share::DenyNone, OpenAction::OpenExisting,
                         false, &c),
              ApiRet::Ok);
    size_t n;
    EXPECT_EQ(Write(c, "x", 1, &n), ApiRet::Ok);
    (void)Close(c);
  });
  EXPECT_EQ(ConnectNmPipe(server), ApiRet::Ok);
  char b;
  size_t got;
  EXPECT_EQ(Read(server, &b, 1, &got), ApiRet::Ok);
  EXPECT_EQ(got, 1u);
  client.join();
  (void)Close(server);
}
