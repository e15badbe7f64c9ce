// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/file.h"
#include "platform/procfile.h"

// The process's environment block, walked by Environment to build each child's environment.
extern char** environ;

namespace telmox {
namespace {

// Case-folds byte by byte through unsigned char, so bytes above 0x7F never reach toupper as
// negative values; Upper and Lower serve the case-insensitive "CMD" and ".EXE" matching.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A directory with its x bit set passes access() but fails S_ISREG, so only regular files count.
bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Tries each PATH entry left to right and returns the first executable dir/name, or "" when none
// is. An empty entry stands for the current folder, so "/bin::/usr/bin" also tries "./name".
// Because the loop runs while start <= size, a trailing colon tries it too.
std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  // Default search list when PATH is unset.
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string full = dir + "/" + name;
    if (IsExecutable(full)) return full;
    start = end + 1;
  }
  return {};
}

// Everything the child needs, prepared before fork: only async-signal-safe calls follow.
struct ChildPlan {
  std::string file;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string tty;
  // A new process group led by the child (pgid = pid); skipped when a tty or background already
  // gives it a new session, which also makes it a group leader.
  bool ownGroup = false;
  bool background = false;  // own session, standard handles on /dev/null
  // Descriptors that survive exec; every other one above 2 is marked close-on-exec in the child.
  std::vector<int> inheritFds;
  // When set, groups, gid, uid and home are applied in the child after the descriptors are settled
  // and before exec.
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home;
};

// Runs only in the forked child and never returns. Any failure before exec writes errno to errFd
// and exits with 127. A successful exec closes errFd through its close-on-exec flag. Spawn reads
// the pipe to tell these two outcomes apart.
[[noreturn]] void RunChild(const ChildPlan& plan, char* const* argv, char* const* envp, int errFd) {
  // Signals ignored or blocked by the engine must not leak into the program.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN})
    signal(sig, SIG_DFL);
  // The signal mask survives exec, so an empty one is set explicitly.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Only a session leader without a terminal can take a controlling terminal, and a background
  // child must leave the caller's terminal; both need setsid.
  if (plan.background || !plan.tty.empty()) {
    setsid();
  } else if (plan.ownGroup) {
    setpgid(0, 0);
  }
  if (!plan.tty.empty()) {
    const int t = open(plan.tty.c_str(), O_RDWR);
    // TIOCSCTTY makes t the new session's controlling terminal; if the terminal cannot be opened
    // or taken, the start fails rather than running the program without it.
    if (t < 0 || ioctl(t, TIOCSCTTY, 0) != 0) {
      const int e = errno;
      (void)!write(errFd, &e, sizeof e);
      _exit(127);
    }
    dup2(t, 0);
    dup2(t, 1);
    dup2(t, 2);
    // t is closed only when above 2, so it never closes a standard handle it was just duplicated
    // onto.
    if (t > 2) close(t);
  } else if (plan.background) {
    // If /dev/null cannot be opened, the inherited standard handles stay.
    const int n = open("/dev/null", O_RDWR);
    if (n >= 0) {
      dup2(n, 0);
      dup2(n, 1);
      dup2(n, 2);
      if (n > 2) close(n);
    }
  }
  // Comes after the dup2 calls so the new standard handles are the ones kept; the error pipe's
  // write end stays close-on-exec unless inheritFds lists it.
  KeepOnlyDescriptors(plan.inheritFds.data(), plan.inheritFds.size());
  if (plan.switchUser) {
    // Groups first, the user last: after setuid nothing else may be changed.
    if (setgroups(plan.groups.size(), plan.groups.data()) != 0 || setgid(plan.gid) != 0 ||
        setuid(plan.uid) != 0) {
      const int e = errno;
      (void)!write(errFd, &e, sizeof e);
      _exit(127);
    }
    // A missing or unreachable home falls back to the root folder instead of failing the start.
    if (chdir(plan.home.c_str()) != 0) (void)!chdir("/");
  }
  // execve returns only on failure.
  execve(plan.file.c_str(), argv, envp);
  const int e = errno;
  (void)!write(errFd, &e, sizeof e);
  _exit(127);
}

// Forks, runs plan in the child, then blocks until the child has either exec'd or failed. The read
// on the error pipe returns end of file when exec closes the write end, or a full int holding the
// child's errno. *pid is written only on success.
ApiRet Spawn(const ChildPlan& plan, pid_t* pid) {
  // An unresolved program fails before anything is forked.
  if (plan.file.empty()) return ApiRet::FileNotFound;
  // The pointer arrays are built before fork because the child may not allocate; they point into
  // plan's strings, which the child's copy of memory still holds.
  std::vector<char*> argv;
  for (const auto& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int errPipe[2];
  // O_CLOEXEC is what lets a successful exec close the write end and end the parent's read.
  if (pipe2(errPipe, O_CLOEXEC) != 0) return ApiRetFromErrno(errno);
  const pid_t child = fork();
  if (child < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    return ApiRetFromErrno(errno);
  }
  if (child == 0) {
    close(errPipe[0]);
    RunChild(plan, argv.data(), envp.data(), errPipe[1]);
  }
  // The parent must drop its own write end, or the read below would never see end of file.
  close(errPipe[1]);
  // Both sides set the group so a signal sent right after the start reaches it.
  if (plan.ownGroup && plan.tty.empty() && !plan.background) setpgid(child, child);
  int err = 0;
  ssize_t n;
  do {
    n = read(errPipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(errPipe[0]);
  // A full int means the child failed and exits with 127; it is reaped here so no zombie is left.
  // ENOENT maps to FileNotFound and other errors through ApiRetFromErrno.
  if (n == sizeof err) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return err == ENOENT ? ApiRet::FileNotFound : ApiRetFromErrno(err);
  }
  *pid = child;
  return ApiRet::Ok;
}

// Copies the process environment, drops each entry whose "NAME=" starts one of extra, then appends
// extra. With PATH=/bin and extra {"PATH=/opt"}, the child sees only PATH=/opt. Extra "PATHX=1"
// leaves PATH alone, because the key keeps its "=".
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A normal exit gives kTermNormal and the exit code. Death by SIGKILL, SIGTERM, SIGINT or SIGHUP
// counts as killed. Any other signal, such as SIGSEGV, counts as a trap with result 0. A status
// that is neither leaves both fields 0.
ExecResult FromStatus(int status) {
  ExecResult r;
  if (WIFEXITED(status)) {
    r.termCode = kTermNormal;
    r.resultCode = static_cast<uint16_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    r.termCode = (sig == SIGKILL || sig == SIGTERM || sig == SIGINT || sig == SIGHUP) ? kTermKilled : kTermTrap;
    r.resultCode = 0;
  }
  return r;
}

}  // namespace

void KeepOnlyDescriptors(const int* keep, size_t n) {
  // Everything above the standard handles is closed at exec, then the chosen ones are
  // let through: only what was meant for the program reaches it.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    const long max = sysconf(_SC_OPEN_MAX);
    // The fallback loop's bound is the open-file limit, capped at 65536 and taken as 65536 when
    // sysconf gives no usable value.
    for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Clearing the descriptor flags removes FD_CLOEXEC, so these survive exec; an invalid number
  // just fails unnoticed.
  for (size_t i = 0; i < n; ++i) (void)fcntl(keep[i], F_SETFD, 0);
}

std::vector<std::string> SplitArgs(const std::string& text) {
  // The C run-time rules: blanks separate, double quotes group, and backslashes escape a
  // quote (2n backslashes before a quote give n and the quote groups; 2n+1 give n and a
  // literal quote); other backslashes are literal.
  std::vector<std::string> out;
  std::string cur;
  bool inToken = false, quoted = false;
  // Backslashes are only counted here; what they become depends on the character that follows
  // them.
  size_t slashes = 0;
  // Trace: x, three backslashes, a quote, then y. The quote appends 3/2 = 1 backslash and, since 3
  // is odd, a literal quote, giving x\"y. "a b" c gives {a b, c}. A lone "" gives one empty
  // argument, since a quote marks a token.
  for (char c : text) {
    if (c == '\\') {
      ++slashes;
      inToken = true;
      continue;
    }
    if (c == '"') {
      cur.append(slashes / 2, '\\');
      if (slashes % 2)
        cur += '"';
      else
        quoted = !quoted;
      slashes = 0;
      inToken = true;
      continue;
    }
    // Backslashes not followed by a quote are kept as they were.
    cur.append(slashes, '\\');
    slashes = 0;
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inToken) out.push_back(cur);
      cur.clear();
      inToken = false;
    } else {
      cur += c;
      inToken = true;
    }
  }
  // Backslashes at the very end are literal.
  cur.append(slashes, '\\');
  if (inToken) out.push_back(cur);
  return out;
}

std::string QuoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') out.append(2 * slashes + 1, '\\');
    else out.append(slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  out += '"';
  return out;
}

// "prog\0-x \"a b\"\0\0" gives {prog, -x, a b}. A block without NUL is the single argv[0].
// Anything after the second NUL is ignored.
std::vector<std::string> ArgBlockToArgv(const std::string& block) {
  const size_t first = block.find('\0');
  std::vector<std::string> argv{block.substr(0, first)};
  if (first == std::string::npos) return argv;
  const size_t second = block.find('\0', first + 1);
  const std::string text = block.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                               : second - first - 1);
  for (auto& a : SplitArgs(text)) argv.push_back(a);
  return argv;
}

std::string UserShell() {
  const char* sh = getenv("SHELL");
  // $SHELL is used only when set, non-empty and executable.
  if (sh && *sh && IsExecutable(sh)) return sh;
  return "/bin/sh";
}

namespace {

// The argument vector a program is started with. The user's shell, named "CMD.EXE" by a
// program line, runs under its own name, as login would start it: $0 and its messages
// say "bash", not "CMD.EXE".
std::vector<std::string> StartArgv(const std::string& program, const std::string& file,
                                   const std::vector<std::string>& argv) {
  // With no argv the program name is argv[0]. "CMD.EXE" resolved to /bin/bash gets argv[0] "bash";
  // when resolution failed, file is empty and the name stays.
  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
  const std::string first = Upper(args[0]);
  if ((first == "CMD.EXE" || first == "CMD") && !file.empty())
    args[0] = file.substr(file.rfind('/') + 1);
  return args;
}

}  // namespace

// Returns "" when nothing is found. A name with a slash is a path: it is tried as is, then with
// ".EXE" dropped and the base lower-cased. A bare ".EXE" name such as "EDIT.EXE" tries
// ExecutableDir() + "edit", then "edit" on PATH. Any other bare name is looked up only on PATH.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  const std::string up = Upper(name);
  if (up == "CMD.EXE" || up == "CMD") return UserShell();
  std::string n = NativePath(name);
  if (n.find('/') != std::string::npos) {
    if (IsExecutable(n)) return n;
    // "dir/PROG.EXE" -> "dir/prog"
    const size_t slash = n.rfind('/');
    std::string base = n.substr(slash + 1);
    // The base must be longer than 4, so a bare ".EXE" is never stripped to an empty name.
    if (Upper(base).size() > 4 && Upper(base).substr(base.size() - 4) == ".EXE") {
      const std::string alt = n.substr(0, slash + 1) + Lower(base.substr(0, base.size() - 4));
      if (IsExecutable(alt)) return alt;
    }
    return {};
  }
  if (up.size() > 4 && up.substr(up.size() - 4) == ".EXE") {
    const std::string base = Lower(n.substr(0, n.size() - 4));
    const std::string beside = ExecutableDir() + base;
    if (IsExecutable(beside)) return beside;
    return OnPath(base);
  }
  return OnPath(n);
}

// The child stays in the caller's process group and session and keeps its standard handles; of
// options only extraEnv and inheritFds are used. WaitChild blocks until it ends.
ApiRet ExecSync(const std::string& program, const std::vector<std::string>& argv,
                ExecResult* result, const SpawnOptions& options) {
  ChildPlan plan;
  plan.file = ResolveProgram(program);
  plan.args = StartArgv(program, plan.file, argv);
  plan.env = Environment(options.extraEnv);
  plan.inheritFds = options.inheritFds;
  pid_t pid;
  if (ApiRet r = Spawn(plan, &pid); Failed(r)) return r;
  return WaitChild(pid, true, result);
}

// The child leads its own process group, or its own session when controllingTty is set;
// SendCtrlBreak and KillProcessTree rely on this. It runs as options.account when one is given.
ApiRet ExecAsync(const std::string& program, const std::vector<std::string>& argv, pid_t* pid,
                 const SpawnOptions& options) {
  ChildPlan plan;
  plan.file = ResolveProgram(program);
  plan.args = StartArgv(program, plan.file, argv);
  plan.env = Environment(options.extraEnv);
  plan.tty = options.controllingTty;
  plan.inheritFds = options.inheritFds;
  plan.ownGroup = true;
  if (const AccountInfo* a = options.account) {
    plan.switchUser = true;
    plan.uid = a->uid;
    plan.gid = a->gid;
    plan.groups = a->groups;
    plan.home = a->home;
  }
  // Applied after StartArgv, so "CMD.EXE" resolved to bash becomes "-bash".
  if (options.loginShell && !plan.args.empty()) plan.args[0] = "-" + plan.args[0];
  return Spawn(plan, pid);
}

// The pidfd is marked close-on-exec so later children do not inherit it; kNoHandle when the
// syscall is unknown or fails.
Handle ChildEndEvent(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<Handle>(fd);
  }
#endif
  return kNoHandle;
}

// EINTR is retried. A return of 0 happens only with WNOHANG and means still running. result may be
// null and is filled only once the child is collected.
ApiRet WaitChild(pid_t pid, bool wait, ExecResult* result) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return ApiRetFromErrno(errno);
  if (r == 0) return ApiRet::ChildNotComplete;
  if (result) *result = FromStatus(status);
  return ApiRet::Ok;
}

ApiRet SendCtrlBreak(pid_t pid) {
  if (pid <= 0) return ApiRet::InvalidParameter;
  // A negative pid addresses the process group whose id is pid; that group exists because
  // ExecAsync made the child a group or session leader.
  return kill(-pid, SIGINT) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

ApiRet KillProcessTree(pid_t pid) {
  if (pid <= 0) return ApiRet::InvalidParameter;
  return kill(-pid, SIGKILL) == 0 ? ApiRet::Ok : ApiRetFromErrno(errno);
}

namespace {

// The session of pid; -1 when pid is gone or only waiting to be collected.
pid_t SessionOf(pid_t pid) {
  ProcStat st;
  // A zombie still shows its session in stat, so ended() is checked to report it as gone.
  return ReadProcStat(pid, &st) && !st.ended() ? st.session : -1;
}

// SigIgn holds the ignored signals as a hex mask with signal s at bit s-1, so SIGHUP is bit 0.
// Unreadable status counts as not ignoring.
bool IgnoresHangUp(pid_t pid) {
  std::string status;
  if (!ReadProcFile(pid, "status", &status)) return false;
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    // The 7 skips "SigIgn:"; strtoull passes over the blanks that follow.
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return mask & (1ULL << (SIGHUP - 1));
  }
  return false;
}

}  // namespace

std::vector<pid_t> ProcessesInSession(pid_t sid, bool excludeLeader) {
  std::vector<pid_t> found;
  if (sid <= 0) return found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // The end check skips non-numeric entries such as "self"; processes that end during the scan
    // simply drop out.
    if (pid <= 0 || *end != '\0') continue;
    if (excludeLeader && pid == sid) continue;
    if (SessionOf(static_cast<pid_t>(pid)) == sid) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

void EndProcessSession(pid_t sid, Clock& clock, uint32_t graceMs) {
  std::vector<pid_t> left = ProcessesInSession(sid, false);
  if (left.empty()) return;
  std::vector<pid_t> ending;
  for (const pid_t p : left) {
    // The session's own program is always ended: the session waits for it.
    const bool nohup = p != sid && IgnoresHangUp(p);
    (void)kill(p, SIGHUP);
    (void)kill(p, SIGCONT);  // a stopped job must run to see its hang-up
    // A nohup process gets SIGHUP and SIGCONT only; it is neither watched nor killed later.
    if (!nohup) {
      (void)kill(p, SIGTERM);
      ending.push_back(p);
    }
  }
  constexpr uint32_t kLookMs = 10;
  // Looks every 10 ms; graceMs 100 gives at most 10 looks. A process leaves the list once it is
  // gone, a zombie, or in another session.
  for (uint32_t waited = 0; !ending.empty() && waited < graceMs; waited += kLookMs) {
    clock.Sleep(kLookMs);
    std::erase_if(ending, [sid](pid_t p) { return SessionOf(p) != sid; });
  }
  // What is left after the grace time gets SIGKILL.
  for (const pid_t p : ending) (void)kill(p, SIGKILL);
}

// Uses the unmodified environment and no inherited descriptors beyond 0-2.
ApiRet StartDetached(const std::string& program, const std::vector<std::string>& argv, pid_t* pid) {
  ChildPlan plan;
  plan.file = ResolveProgram(program);
  plan.args = StartArgv(program, plan.file, argv);
  plan.env = Environment({});
  plan.background = true;
  return Spawn(plan, pid);
}

bool RunCommand(const std::string& text) {
  ExecResult r;
  if (Failed(ExecSync("/bin/sh", {"sh", "-c", text}, &r))) return false;
  // termCode 0 is kTermNormal, so a signal death or a failed start gives false.
  return r.termCode == 0 && r.resultCode == 0;
}

}  // namespace telmox
