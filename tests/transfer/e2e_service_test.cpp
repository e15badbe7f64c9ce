// SPDX-License-Identifier: MIT
// File transfer from the service menu, end to end: the real telmox on a socket link with
// a shell as the session's program, started in a folder of its own ("host mode's"),
// with an event log to append to. The caller changes the shell's folder, sends "*" and
// gets exactly that folder's files (never telmox's own folder, never hidden files), sees
// the outcome, and the log has an entry per file; a receive folder that does not exist
// gives its message; the operator's terminal shows the progress; a shell running as
// another user gets only what that user may read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../fakes/remote_terminal.h"
#include "../fakes/run_program.h"
#include "test_files.h"
#include "transfer/transfer.h"

using namespace telmox;
using namespace telmox::testing;

namespace {

// telmox -l <socket> -e /bin/sh, run in folder; the caller's end of the link is ours.
class Caller {
 public:
  // withOperator: telmox runs on an operator's terminal (a pty of its own, 80 x 25)
  // whose output is kept in operatorOutput().
  // program: the session's program and its arguments.
  Caller(const std::string& folder, const std::string& eventLog, bool withOperator = false,
         std::vector<std::string> program = {"/bin/sh"}) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    int opMaster = -1, opSlave = -1;
    if (withOperator) {
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      if (openpty(&opMaster, &opSlave, nullptr, nullptr, &ws) != 0) return;
      fcntl(opMaster, F_SETFD, FD_CLOEXEC);
    }
    const std::string telmox = BuiltProgram("telmox");
    std::vector<std::string> args{telmox, "-l", std::to_string(sv[1]), "-e"};
    args.insert(args.end(), program.begin(), program.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      if (withOperator) {
        setsid();
        ioctl(opSlave, TIOCSCTTY, 0);
        dup2(opSlave, 0);
        dup2(opSlave, 1);
        dup2(opSlave, 2);
      } else {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      fcntl(sv[1], F_SETFD, 0);
      setenv("TELMOX_PAUSE_MS", "0", 1);
      // Summaries stay until the test types a key, however slow the machine is.
      setenv("TELMOX_MESSAGE_MS", "120000", 1);
      setenv("TELMOX", "", 1);
      setenv("TELMOX_EVENT_LOG", eventLog.c_str(), 1);
      setenv("PS1", "$ ", 1);
      execv(telmox.c_str(), argv.data());
      _exit(127);
    }
    close(sv[1]);
    if (opSlave >= 0) close(opSlave);
    fd_ = sv[0];
    operator_ = opMaster;
  }
  ~Caller() {
    // The operator's terminal goes first: nobody reads it any more (a hang-up for telmox).
    if (operator_ >= 0) close(operator_);
    operator_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 150 && waitpid(pid_, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 100);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  bool started() const { return pid_ > 0 && fd_ >= 0; }
  void Type(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
  // Feeds what arrives to the caller's screen until pred holds or timeoutMs pass.
  template <typename Pred>
  bool Until(Pred pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p[2] = {{fd_, POLLIN, 0}, {operator_, POLLIN, 0}};
      if (poll(p, operator_ >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      if (p[1].revents & POLLIN) {
        const ssize_t n = read(operator_, buf, sizeof buf);
        if (n > 0) operatorOutput_.append(buf, static_cast<size_t>(n));
      }
      if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return pred();
      raw_.append(buf, static_cast<size_t>(n));
      screen_.Feed(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
    }
    return true;
  }
  // Runs fn (a transfer on the link) while the operator's terminal is kept drained.
  template <typename Fn>
  auto WhileDraining(Fn fn) {
    std::atomic<bool> done{false};
    std::thread drain([&] {
      char buf[4096];
      while (!done.load() && operator_ >= 0) {
        pollfd p{operator_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          const ssize_t n = read(operator_, buf, sizeof buf);
          if (n > 0) operatorOutput_.append(buf, static_cast<size_t>(n));
        }
      }
    });
    auto result = fn();
    done.store(true);
    drain.join();
    return result;
  }
  const std::string& operatorOutput() const { return operatorOutput_; }
  bool Shows(const std::string& text, int timeoutMs = 10000) {
    return Until([&] { return screen_.Shows(text); }, timeoutMs);
  }
  bool RawHas(const std::string& bytes, int timeoutMs = 10000) {
    return Until([&] { return raw_.find(bytes) != std::string::npos; }, timeoutMs);
  }
  std::string Screen() const { return screen_.Text(); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int operator_ = -1;
  std::string operatorOutput_;
  RemoteTerminal screen_;
  std::string raw_;
};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

TEST(ServiceTransfer, StarSendsTheShellsFolderAndTheCallerAndLogAreTold) {
  TempDir root;
  const std::string host = root / "host", user = root / "user", got = root / "got";
  for (const std::string& d : {host, user, got}) std::filesystem::create_directory(d);
  WriteFile(host + "/TELMOX.CFG", Pattern(40, 7));  // host mode's secrets: never sent
  WriteFile(user + "/a.txt", Pattern(1000, 1));
  WriteFile(user + "/b.bin", Pattern(5000, 2));
  WriteFile(user + "/.hidden", Pattern(10, 3));
  const std::string log = root / "events.log";
  WriteFile(log, {});

  Caller caller(host, log);
  ASSERT_TRUE(caller.started());
  ASSERT_TRUE(caller.Shows("$", 15000)) << caller.Screen();
  caller.Type("cd " + user + " && echo CD''DONE\r");
  ASSERT_TRUE(caller.Shows("CDDONE")) << caller.Screen();
  caller.Type("\x1by");
  ASSERT_TRUE(caller.Shows("Send files from host")) << caller.Screen();
  caller.Type("b\r");
  // The input box names the folder the names are taken in.
  ASSERT_TRUE(caller.Shows("Folder: " + user)) << caller.Screen();
  caller.Type("*\r");
  ASSERT_TRUE(caller.Shows("Begin your Ymodem/Batch or Ymodem-G/Batch receive procedure"))
      << caller.Screen();
  ASSERT_TRUE(caller.RawHas("\x19Ys")) << "the sender's autostart";
  TransferOptions o;
  o.timeouts.endOfBatchAckMs = 500;
  o.timeouts.finishRetries = 0;
  EXPECT_EQ(TransferReceive(caller.fd(), got + "/", 0, "", 0, o), kXferOk);
  EXPECT_EQ(Names(got), (std::vector<std::string>{"a.txt", "b.bin"}));
  EXPECT_EQ(ReadFile(got + "/b.bin"), Pattern(5000, 2));
  ASSERT_TRUE(caller.Shows("2 files sent, 6000 bytes, no errors")) << caller.Screen();
  const std::vector<std::string> entries = Lines(log);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].find(" Sent file " + user + "/a.txt, 1000 bytes: ok\r"), std::string::npos)
      << entries[0];
  EXPECT_NE(entries[1].find(" Sent file " + user + "/b.bin, 5000 bytes: ok\r"), std::string::npos)
      << entries[1];

  // A receive folder that does not exist: a message, and nothing is received.
  caller.Type("\r");
  ASSERT_TRUE(caller.Shows("CDDONE")) << "the session is back: " << caller.Screen();
  caller.Type("\x1by");
  ASSERT_TRUE(caller.Shows("Receive files to host")) << caller.Screen();
  caller.Type("c\r");
  ASSERT_TRUE(caller.Shows("Folder: " + user)) << caller.Screen();
  caller.Type("nosuch\r");
  EXPECT_TRUE(caller.Shows("The folder nosuch does not exist.")) << caller.Screen();
}

// With an operator's terminal the operator watches the transfer: its status (protocol,
// file, bytes) shows there while it runs, and the session comes back afterwards.
TEST(ServiceTransfer, TheOperatorSeesTheProgress) {
  TempDir root;
  const std::string host = root / "host", user = root / "user", got = root / "got";
  for (const std::string& d : {host, user, got}) std::filesystem::create_directory(d);
  WriteFile(user + "/report.txt", Pattern(300000, 4));
  const std::string log = root / "events.log";
  WriteFile(log, {});
  Caller caller(host, log, true);
  ASSERT_TRUE(caller.started());
  ASSERT_TRUE(caller.Shows("$", 15000)) << caller.Screen();
  caller.Type("cd " + user + " && echo CD''DONE\r");
  ASSERT_TRUE(caller.Shows("CDDONE")) << caller.Screen();
  caller.Type("\x1by");
  ASSERT_TRUE(caller.Shows("Send files from host")) << caller.Screen();
  caller.Type(caller.Screen().find("Chat") != std::string::npos ? "c\r" : "b\r");
  ASSERT_TRUE(caller.Shows("Folder: " + user)) << caller.Screen();
  caller.Type("report.txt\r");
  ASSERT_TRUE(caller.RawHas("\x19Ys")) << "the sender's autostart";
  TransferOptions o;
  o.timeouts.endOfBatchAckMs = 500;
  o.timeouts.finishRetries = 0;
  const uint16_t result =
      caller.WhileDraining([&] { return TransferReceive(caller.fd(), got + "/", 0, "", 0, o); });
  EXPECT_EQ(result, kXferOk);
  EXPECT_EQ(ReadFile(got + "/report.txt"), Pattern(300000, 4));
  ASSERT_TRUE(caller.Shows("1 file sent, 300000 bytes, no errors")) << caller.Screen();
  caller.Type("\r");
  ASSERT_TRUE(caller.Shows("CDDONE")) << "the session is back: " << caller.Screen();
  const std::string& seen = caller.operatorOutput();
  EXPECT_NE(seen.find("File Transfer status"), std::string::npos);
  EXPECT_NE(seen.find("Ymodem Send"), std::string::npos);
  EXPECT_NE(seen.find("report.txt"), std::string::npos);
  EXPECT_NE(seen.find("300000 bytes"), std::string::npos) << "the bytes done, as they grow";
}

// The shell runs as another user than telmox (root here): the transfer reads that user's
// files with that user's rights, so a file only root may read stays where it is.
TEST(ServiceTransfer, FilesAreReadWithTheRightsOfTheShellsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the shell as another user";
  TempDir root;
  const std::string host = root / "host", user = root / "user", got = root / "got";
  for (const std::string& d : {host, user, got}) std::filesystem::create_directory(d);
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(user.c_str(), 0777), 0);
  WriteFile(user + "/open.txt", Pattern(700, 5));
  WriteFile(user + "/secret.txt", Pattern(50, 6));
  ASSERT_EQ(chmod((user + "/open.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod((user + "/secret.txt").c_str(), 0600), 0);
  const std::string log = root / "events.log";
  WriteFile(log, {});
  const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups", "/bin/sh"};
  Caller caller(host, log, false, asNobody);
  ASSERT_TRUE(caller.started());
  ASSERT_TRUE(caller.Shows("$", 15000)) << caller.Screen();
  caller.Type("cd " + user + " && echo CD''DONE\r");
  ASSERT_TRUE(caller.Shows("CDDONE")) << caller.Screen();
  caller.Type("\x1by");
  ASSERT_TRUE(caller.Shows("Send files from host")) << caller.Screen();
  caller.Type("b\r");
  ASSERT_TRUE(caller.Shows("Folder: " + user)) << caller.Screen();
  caller.Type("*\r");
  ASSERT_TRUE(caller.RawHas("\x19Ys")) << "the sender's autostart";
  TransferOptions o;
  o.timeouts.endOfBatchAckMs = 500;
  o.timeouts.finishRetries = 0;
  EXPECT_EQ(TransferReceive(caller.fd(), got + "/", 0, "", 0, o), kXferCancelled);
  EXPECT_EQ(ReadFile(got + "/open.txt"), Pattern(700, 5));
  EXPECT_FALSE(std::filesystem::exists(got + "/secret.txt"));
  ASSERT_TRUE(caller.Shows("1 file sent, 700 bytes, 1 error")) << caller.Screen();
  const std::vector<std::string> entries = Lines(log);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[1].find("!Sent file " + user + "/secret.txt, 0 bytes: no file"),
            std::string::npos)
      << entries[1];
  caller.Type("\r");
  ASSERT_TRUE(caller.Shows("CDDONE")) << caller.Screen();
}
