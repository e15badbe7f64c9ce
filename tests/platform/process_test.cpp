// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/process.h"

using namespace telmox;

// The rows show the rules. Blanks outside quotes separate arguments, and runs of blanks make no
// empty ones. Quotes group and disappear, and parts next to them join into one argument. A pair of
// quotes alone gives one empty argument, and an unclosed quote runs to the end. A backslash stays
// literal unless a quote follows it.
TEST(SplitArgs, BlanksSeparateQuotesGroup) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
  } rows[] = {
      {"", {}},
      {"a b ", {"a", "b"}},
      {"  a   b", {"a", "b"}},
      {"\"john smith\" x", {"john smith", "x"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      {"\"\"", {""}},
      {"\"open ended", {"open ended"}},
      {"a\\b c\\", {"a\\b", "c\\"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"x\\\\\"y z\"", {"x\\y z"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(SplitArgs(row.text), row.want);
  }
  // The block holds the program name, a NUL, the argument text, then NULs. That text is split like
  // SplitArgs, so "a b " gives a and b, and empty text adds nothing after the name.
  EXPECT_EQ(ArgBlockToArgv(std::string("CMD.EXE\0\0\0", 10)), std::vector<std::string>{"CMD.EXE"});
  EXPECT_EQ(ArgBlockToArgv(std::string("prog\0a b \0\0", 11)),
            (std::vector<std::string>{"prog", "a", "b"}));
}

// Joining QuoteArg outputs with blanks and splitting them again must return the same list, even
// for empty text, embedded quotes, a trailing backslash and a tab.
TEST(SplitArgs, QuoteArgRoundTrips) {
  const std::vector<std::string> args = {"plain", "", "two words", "printf \"[%s]\" \"a b\"",
                                         "back\\slash", "trailing\\", "\\\"", "tab\there"};
  std::string text;
  for (const auto& a : args) text += QuoteArg(a) + " ";
  EXPECT_EQ(SplitArgs(text), args);
}

TEST(ResolveProgram, ExeNamesShellAndPath) {
  // Fixes SHELL so the CMD.EXE lookups below have a known answer.
  setenv("SHELL", "/bin/sh", 1);
  EXPECT_EQ(ResolveProgram("CMD.EXE"), "/bin/sh");
  EXPECT_EQ(ResolveProgram("cmd.exe"), "/bin/sh");
  // A trailing .EXE is dropped before the lookup, unknown names give an empty string, and an
  // absolute path comes back unchanged.
  EXPECT_EQ(ResolveProgram("SH.EXE"), ResolveProgram("sh"));
  EXPECT_FALSE(ResolveProgram("sh").empty());
  EXPECT_EQ(ResolveProgram("no-such-program-anywhere"), "");
  EXPECT_EQ(ResolveProgram("/bin/sh"), "/bin/sh");
}

TEST(Exec, ResultCodesAndStartFailures) {
  ExecResult r;
  // A normal exit reports its code; a process ended by SIGKILL is reported as killed. A program
  // that cannot be found fails the call itself instead of producing a result.
  ASSERT_EQ(ExecSync("sh", {"sh", "-c", "exit 7"}, &r), ApiRet::Ok);
  EXPECT_EQ(r.termCode, kTermNormal);
  EXPECT_EQ(r.resultCode, 7);
  ASSERT_EQ(ExecSync("sh", {"sh", "-c", "kill -KILL $$"}, &r), ApiRet::Ok);
  EXPECT_EQ(r.termCode, kTermKilled);
  EXPECT_EQ(ExecSync("no-such-program-anywhere", {}, &r), ApiRet::FileNotFound);
  EXPECT_TRUE(RunCommand("true"));
  EXPECT_FALSE(RunCommand("exit 1"));
  pid_t pid;
  EXPECT_EQ(ExecAsync("no-such-program-anywhere", {}, &pid), ApiRet::FileNotFound);
}

TEST(Exec, AsyncChildOwnGroupBreakAndTreeKill) {
  char tmpl[] = "/tmp/telmox-proc-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string pidFile = dir + "/grandchild";
  // The child starts a grandchild that ignores nothing and sleeps; both must go.
  pid_t pid;
  // The child writes the grandchild's pid to a file and waits for it. The tests then check that
  // the child leads its own process group and that killing the tree removes the grandchild as
  // well.
  ASSERT_EQ(ExecAsync("sh", {"sh", "-c", "sleep 60 & echo $! > " + pidFile + "; wait"}, &pid), ApiRet::Ok);
  EXPECT_EQ(getpgid(pid), pid);
  // A non-blocking wait on a child that is still running reports ChildNotComplete.
  EXPECT_EQ(WaitChild(pid, false, nullptr), ApiRet::ChildNotComplete);
  pid_t grandchild = 0;
  // Polls for up to 500 × 10 ms. A missing or still-empty file leaves grandchild at 0.
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream f(pidFile);
    f >> grandchild;
    if (!grandchild) SleepMs(10);
  }
  ASSERT_GT(grandchild, 0);
  ASSERT_EQ(KillProcessTree(pid), ApiRet::Ok);
  ExecResult r;
  ASSERT_EQ(WaitChild(pid, true, &r), ApiRet::Ok);
  EXPECT_EQ(r.termCode, kTermKilled);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // The grandchild is re-parented and reaped by init; until then it may be a zombie.
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string skip, state;
    // The first three fields of /proc/<pid>/stat are pid, name and state. A failed read means the
    // process is gone, and a zombie (Z) counts as gone too.
    gone = !(stat >> skip >> skip >> state) || state == "Z";
    if (!gone) SleepMs(10);
  }
  EXPECT_TRUE(gone);
  std::system(("rm -rf " + dir).c_str());

  ASSERT_EQ(ExecAsync("sleep", {"sleep", "60"}, &pid), ApiRet::Ok);
  // sleep does not handle the break, so it ends by a signal and is reported as killed.
  ASSERT_EQ(SendCtrlBreak(pid), ApiRet::Ok);
  ASSERT_EQ(WaitChild(pid, true, &r), ApiRet::Ok);
  EXPECT_EQ(r.termCode, kTermKilled);
}

TEST(EndProcessSession, TheSessionLeaderEndsEvenWhenItIgnoresHangUpAndTerm) {
  // A session whose leader ignores SIGHUP and SIGTERM, with a nohup'd process beside it.
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  // The child becomes a session leader and ignores SIGHUP and SIGTERM, which stays in force across
  // exec. It then forks a second sleep into the same session and replaces itself with sleep.
  if (leader == 0) {
    setsid();
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    if (fork() == 0) execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<pid_t> members;
  // Waits up to 5000 × 1 ms for both processes to appear in the session.
  for (int i = 0; i < 5000 && members.size() < 2; ++i) {
    members = ProcessesInSession(leader, false);
    usleep(1000);
  }
  ASSERT_EQ(members.size(), 2u);
  const pid_t nohup = members[0] == leader ? members[1] : members[0];
  // The leader ignores SIGHUP and SIGTERM, so only SIGKILL can end it, which is what the waitpid
  // status below must show.
  EndProcessSession(leader, SystemClock(), 50);
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The other one ignores hang-ups like a nohup'd job: it stays.
  EXPECT_EQ(ProcessesInSession(leader, true), std::vector<pid_t>{nohup});
  kill(nohup, SIGKILL);
}

// A started program gets its standard handles and the descriptors named for it, never
// what this process happens to hold without close-on-exec (inherited from its parent).
TEST(ExecAsync, InheritsOnlyTheNamedDescriptors) {
  char dir[] = "/tmp/telmox-fds-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out";
  const int devnull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  // Descriptors 60 and 61 are opened without close-on-exec, and only 61 is named in inheritFds.
  ASSERT_EQ(dup2(devnull, 60), 60);
  ASSERT_EQ(dup2(devnull, 61), 61);
  close(devnull);
  SpawnOptions options;
  options.inheritFds = {61};
  pid_t pid = 0;
  // The shell checks its own /proc fd entries and writes one line for each descriptor it holds.
  ASSERT_EQ(ExecAsync("sh", {"sh", "-c", "for n in 60 61; do [ -e /proc/$$/fd/$n ] && echo fd$n; done > " + out}, &pid, options),
            ApiRet::Ok);
  ExecResult r;
  ASSERT_EQ(WaitChild(pid, true, &r), ApiRet::Ok);
  close(60);
  close(61);
  std::ifstream f(out);
  const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "fd61\n");
  unlink(out.c_str());
  rmdir(dir);
}

// The user's shell, named CMD.EXE by a program line, runs under its own name.
TEST(ExecAsync, TheShellRunsUnderItsOwnName) {
  char dir[] = "/tmp/telmox-argv0-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out";
  const char* shell = getenv("SHELL");
  const std::string saved = shell ? shell : "";
  // SHELL is set so that CMD.EXE resolves to /bin/sh, and it is restored right after the child
  // ends.
  setenv("SHELL", "/bin/sh", 1);
  pid_t pid = 0;
  ASSERT_EQ(ExecAsync("CMD.EXE", {"CMD.EXE", "-c", "echo $0 > " + out}, &pid), ApiRet::Ok);
  ExecResult r;
  ASSERT_EQ(WaitChild(pid, true, &r), ApiRet::Ok);
  if (saved.empty()) unsetenv("SHELL"); else setenv("SHELL", saved.c_str(), 1);
  std::ifstream f(out);
  const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // $0 is the resolved shell's base name, not the CMD.EXE given as the first argument.
  EXPECT_EQ(got, "sh\n");
  unlink(out.c_str());
  rmdir(dir);
}
