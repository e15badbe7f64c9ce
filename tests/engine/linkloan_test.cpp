// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "engine/linkloan.h"
#include "engine/state.h"
#include "platform/pipe.h"

using namespace telmox;

namespace {

// Each test gets a fresh pipe directory, one end of a socketpair opened as the link, and a loan
// whose pipe is created for session 42 before the test body runs.
class LinkLoanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telmox-loan-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so each run gets its own directory. Pointing
    // TELMOX_PIPE_DIR at it before Create is why the tests find the pipe at dir_/KVT42.
    dir_ = mkdtemp(tmpl);
    setenv("TELMOX_PIPE_DIR", dir_.c_str(), 1);
    int fds[2];
    // remote_ keeps the peer end open for the whole test, so the link's descriptor stays
    // connected.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    remote_ = fds[1];
    // Open takes the descriptor number as text. The tests later send linkFd_ as the request value
    // that asks for this link.
    ASSERT_TRUE(state_.link.Open(std::to_string(fds[0])));
    linkFd_ = fds[0];
    // The loan is built over the fixture's own state, so the tests read its effects through state_
    // and screens_.
    loan_ = std::make_unique<LinkLoan>(LinkLoanParts{
        state_.link, screens_, state_.screen.forceUpdate, nullptr, state_.allowTaskSwitch});
    ASSERT_TRUE(loan_->Create(LinkLoanPipeName(42)));
  }
  void TearDown() override {
    // The loan is destroyed first, while the descriptors it was built over are still open. rmdir
    // only succeeds on an empty directory.
    loan_.reset();
    close(remote_);
    close(linkFd_);
    rmdir(dir_.c_str());
    unsetenv("TELMOX_PIPE_DIR");
  }

  // Sends one request as a client and serves it; returns the reply bytes.
  std::string Request(uint16_t value) {
    // ServeOne blocks until a client connects and sends its request, so it runs on its own thread
    // while this thread plays the client.
    std::thread server([this] { loan_->ServeOne(); });
    Handle c;
    EXPECT_EQ(ConnectToPipe("\\PIPE\\KVT42", false, &c), ApiRet::Ok);
    // The value goes out as two bytes, low byte first: 0xFFFF becomes FF FF, and descriptor 5
    // becomes 05 00.
    const uint8_t req[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    size_t w;
    EXPECT_EQ(Write(c, req, 2, &w), ApiRet::Ok);
    std::string reply;
    char b;
    size_t got;
    while (!Failed(Read(c, &b, 1, &got)) && got == 1) reply += b;
    server.join();
    (void)Close(c);
    return reply;
  }

  std::string dir_;
  EngineState state_;
  PopupCanvas canvas_;
  // screens_ is declared after state_ and canvas_, so both exist before it is constructed from
  // them.
  ScreenStack screens_{state_.screen, canvas_};
  std::unique_ptr<LinkLoan> loan_;
  int remote_ = -1, linkFd_ = -1;
};

}  // namespace

TEST_F(LinkLoanTest, PipeIsOwnerOnly) {
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/KVT42").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write the socket: no execute bits and no group or other bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// 0xFFFF toggles between the logical and physical screen, but only while task switching is
// allowed. The reply is always empty.
TEST_F(LinkLoanTest, ToggleOnlyWithTaskSwitching) {
  state_.allowTaskSwitch = false;
  EXPECT_EQ(Request(0xFFFF), "");
  EXPECT_EQ(state_.screen.screenMode.load(), ScreenLogical);
  state_.allowTaskSwitch = true;
  EXPECT_EQ(Request(0xFFFF), "");
  EXPECT_EQ(state_.screen.screenMode.load(), ScreenPhysical);
  EXPECT_EQ(Request(0xFFFF), "");
  EXPECT_EQ(state_.screen.screenMode.load(), ScreenLogical);
}

// A value equal to the link's descriptor lends the link. The reply is one NUL byte, both link
// locks stay held, and no redraw is forced while the loan runs.
TEST_F(LinkLoanTest, LinkRequestHoldsBothLocksUntilGiveBack) {
  state_.screen.forceUpdate = false;
  EXPECT_EQ(Request(static_cast<uint16_t>(linkFd_)), std::string(1, '\0'));
  EXPECT_TRUE(loan_->loanActive());
  EXPECT_TRUE(state_.link.readLock.IsLocked());
  EXPECT_TRUE(state_.link.writeLock.IsLocked());
  EXPECT_FALSE(state_.screen.forceUpdate.load());
  // Asking again while the loan runs answers again instead of waiting on itself.
  EXPECT_EQ(Request(static_cast<uint16_t>(linkFd_)), std::string(1, '\0'));

  EXPECT_EQ(Request(0x0001), "");  // any other value gives the link back
  EXPECT_FALSE(loan_->loanActive());
  EXPECT_FALSE(state_.link.readLock.IsLocked());
  EXPECT_FALSE(state_.link.writeLock.IsLocked());
  EXPECT_TRUE(state_.screen.forceUpdate.load());
}

// linkFd_ + 1 stands for any other value. With no loan active, it takes no locks and only sets
// forceUpdate.
TEST_F(LinkLoanTest, OtherValueWithoutLoanOnlyForcesRedraw) {
  state_.screen.forceUpdate = false;
  EXPECT_EQ(Request(static_cast<uint16_t>(linkFd_ + 1)), "");
  EXPECT_TRUE(state_.screen.forceUpdate.load());
  EXPECT_FALSE(state_.link.readLock.IsLocked());
  EXPECT_FALSE(state_.link.writeLock.IsLocked());
}

// A session killed outright leaves its socket; the next session's pipe sweeps it away.
TEST_F(LinkLoanTest, CreatingThePipeRemovesSocketsOfDeadSessions) {
  // The child exits at once and is reaped, so its pid names a process that has ended.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string stale = dir_ + "/KVT" + std::to_string(dead);
  {
    ListeningSocket left;  // its file is kept when it goes, as after SIGKILL
    ASSERT_EQ(left.Listen(LinkLoanPipeName(static_cast<uint32_t>(dead))), ApiRet::Ok);
    // The extra hard link outlives the listener's scope. Renaming it back leaves a socket file at
    // the dead session's path with nobody listening.
    ASSERT_EQ(link(left.path().c_str(), (stale + ".kept").c_str()), 0);
  }
  ASSERT_EQ(rename((stale + ".kept").c_str(), stale.c_str()), 0);
  LinkLoan next(LinkLoanParts{state_.link, screens_, state_.screen.forceUpdate, nullptr,
                              state_.allowTaskSwitch});
  // Creating pipe 43 removes the stale socket, while KVT42, whose loan is still alive, stays.
  ASSERT_TRUE(next.Create(LinkLoanPipeName(43)));
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(access((dir_ + "/KVT42").c_str(), F_OK), 0) << "a live session's pipe stays";
}
