// SPDX-License-Identifier: MIT
#include "platform/vconsole.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/pipe.h"
#include "platform/procfile.h"

namespace telmox {
namespace {

constexpr unsigned kTtyMajor = 4;
constexpr unsigned kVcsMajor = 7;
constexpr unsigned kVcsaMinorBase = 128;
// The kernel's limit (MAX_NR_CONSOLES).
constexpr uint16_t kMaxConsoles = 63;
// How often Activate looks whether the switch has happened.
constexpr long kActivateLookNs = 5'000'000;

uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

void CloseHandle(Handle& h) {
  if (h != kNoHandle) ::close(h);
  h = kNoHandle;
}

}  // namespace

std::string ConsoleTitle(uint16_t number, const std::string& program) {
  std::string title = "tty" + std::to_string(number);
  if (!program.empty()) title += ": " + program;
  return title;
}

bool ConsoleMatches(const ConsoleInfo& console, const std::string& wanted) {
  return !wanted.empty() &&
         (console.title == wanted || "tty" + std::to_string(console.number) == wanted);
}

std::map<uint16_t, std::string> ConsoleForegroundPrograms() {
  // The processes by the console they have as controlling terminal (as /proc gives it:
  // major in bits 8-15, minor in 0-7).
  std::map<uint16_t, std::vector<ProcStat>> on;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      ProcStat st;
      const auto pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (ReadProcStat(pid, &st) && (st.ttyNr >> 8) == kTtyMajor && (st.ttyNr & 0xFF) != 0)
        on[static_cast<uint16_t>(st.ttyNr & 0xFF)].push_back(st);
    }
    ::closedir(d);
  }
  std::map<uint16_t, std::string> programs;
  for (const auto& [console, processes] : on) {
    // The terminal's foreground group: its leader names it, else its oldest member.
    const int foreground = processes.front().tpgid;
    const ProcStat* best = nullptr;
    for (const ProcStat& st : processes) {
      if (st.pgrp != foreground) continue;
      if (best == nullptr || st.pid == foreground || (best->pid != foreground && st.pid < best->pid))
        best = &st;
    }
    if (best != nullptr) programs[console] = best->comm;
  }
  return programs;
}

LinuxVirtualConsoles::~LinuxVirtualConsoles() {
  CloseHandle(tty0_);
  CloseHandle(tty_);
  CloseHandle(screen_);
}

Handle LinuxVirtualConsoles::OpenDevice(const std::string& name, unsigned major, unsigned minor,
                                        int flags) {
  flags |= O_CLOEXEC | O_NOCTTY;
  if (!ownNodes_) {
    struct stat st {};
    const std::string path = "/dev/" + name;
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == makedev(major, minor))
      return ::open(path.c_str(), flags);
  }
  // No such node in /dev: one of our own in the private folder, removed once open.
  const std::string dir = PipeDir();
  if (dir.empty()) return kNoHandle;
  static std::atomic<unsigned> serial{0};
  const std::string path =
      dir + "/" + name + "." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
  if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) return kNoHandle;
  const Handle h = ::open(path.c_str(), flags);
  ::unlink(path.c_str());
  return h;
}

Handle LinuxVirtualConsoles::Control() {
  if (!tty0Tried_) {
    tty0Tried_ = true;
    tty0_ = OpenDevice("tty0", kTtyMajor, 0, O_RDWR);
  }
  return tty0_;
}

bool LinuxVirtualConsoles::Allocated(uint16_t n) {
  if (n == 0 || n > kMaxConsoles) return false;
  struct stat st {};
  if (::stat("/sys/class/vc", &st) == 0)
    return ::stat(("/sys/class/vc/vcs" + std::to_string(n)).c_str(), &st) == 0;
  vt_stat vs{};
  if (Control() == kNoHandle || ::ioctl(tty0_, VT_GETSTATE, &vs) != 0) return false;
  return n < 16 && (vs.v_state & (1u << n)) != 0;
}

std::vector<ConsoleInfo> LinuxVirtualConsoles::List() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<ConsoleInfo> list;
  if (Control() == kNoHandle) return list;
  const std::map<uint16_t, std::string> programs = ConsoleForegroundPrograms();
  for (uint16_t n = 1; n <= kMaxConsoles; ++n) {
    if (!Allocated(n)) continue;
    const auto it = programs.find(n);
    list.push_back(ConsoleInfo{n, ConsoleTitle(n, it == programs.end() ? "" : it->second)});
  }
  return list;
}

uint16_t LinuxVirtualConsoles::Active() {
  std::lock_guard<std::mutex> l(mu_);
  vt_stat vs{};
  if (Control() != kNoHandle && ::ioctl(tty0_, VT_GETSTATE, &vs) == 0) return vs.v_active;
  return 0;
}

ApiRet LinuxVirtualConsoles::Activate(uint16_t n) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!Allocated(n)) return ApiRet::InvalidParameter;
    if (Control() == kNoHandle) return ApiRet::AccessDenied;
    if (::ioctl(tty0_, VT_ACTIVATE, static_cast<unsigned long>(n)) != 0)
      return ApiRetFromErrno(errno);
  }
  // A console in process-controlled switching mode may refuse or delay the switch: look
  // a bounded while instead of VT_WAITACTIVE, which could wait for ever.
  const uint32_t start = MonotonicMs();
  for (;;) {
    if (Active() == n) return ApiRet::Ok;
    if (MonotonicMs() - start >= activateWaitMs) return ApiRet::Timeout;
    const timespec pause{0, kActivateLookNs};
    ::nanosleep(&pause, nullptr);
  }
}

ApiRet LinuxVirtualConsoles::ReadScreen(uint16_t n, uint8_t* cells, size_t capacity, size_t* length,
                                        ConsoleGeometry* geometry, bool reopen) {
  std::lock_guard<std::mutex> l(mu_);
  *length = 0;
  if (reopen || screenNumber_ != n || screen_ == kNoHandle) {
    CloseHandle(screen_);
    screenNumber_ = n;
    if (!Allocated(n)) return ApiRet::FileNotFound;
    screen_ = OpenDevice("vcsa" + std::to_string(n), kVcsMajor, kVcsaMinorBase + n, O_RDONLY);
    if (screen_ == kNoHandle) return ApiRetFromErrno(errno);
  }
  // Header: rows, columns, cursor column, cursor row; then the cells.
  uint8_t head[4];
  if (::pread(screen_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    const ApiRet r = ApiRetFromErrno(errno ? errno : EIO);
    CloseHandle(screen_);
    return r;
  }
  geometry->rows = head[0];
  geometry->columns = head[1];
  geometry->cursorCol = head[2];
  geometry->cursorRow = head[3];
  const size_t want = std::min(capacity, size_t{2} * head[0] * head[1]);
  const ssize_t got = ::pread(screen_, cells, want, sizeof head);
  if (got < 0) {
    const ApiRet r = ApiRetFromErrno(errno);
    CloseHandle(screen_);
    return r;
  }
  *length = static_cast<size_t>(got) & ~size_t{1};
  return ApiRet::Ok;
}

Handle LinuxVirtualConsoles::Tty(uint16_t n) {
  if (ttyNumber_ == n && tty_ != kNoHandle) return tty_;
  CloseHandle(tty_);
  ttyNumber_ = n;
  // Opening a console that is not allocated would allocate it.
  if (!Allocated(n)) return kNoHandle;
  tty_ = OpenDevice("tty" + std::to_string(n), kTtyMajor, n, O_RDWR | O_NONBLOCK);
  return tty_;
}

ApiRet LinuxVirtualConsoles::Keyboard(uint16_t n, ConsoleKeyboard* keyboard) {
  std::lock_guard<std::mutex> l(mu_);
  *keyboard = ConsoleKeyboard{};
  const Handle h = Tty(n);
  if (h == kNoHandle) return ApiRet::AccessDenied;
  int mode = 0, display = KD_TEXT, meta = K_ESCPREFIX;
  if (::ioctl(h, KDGKBMODE, &mode) != 0) return ApiRetFromErrno(errno);
  (void)::ioctl(h, KDGETMODE, &display);
  (void)::ioctl(h, KDGKBMETA, &meta);
  keyboard->takesKeys = (mode == K_XLATE || mode == K_UNICODE) && display == KD_TEXT;
  keyboard->modes.unicode = mode == K_UNICODE;
  keyboard->modes.metaBit = meta == K_METABIT;
  return ApiRet::Ok;
}

ApiRet LinuxVirtualConsoles::Type(uint16_t n, const std::string& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  const Handle h = Tty(n);
  if (h == kNoHandle) return ApiRet::AccessDenied;
  for (const char c : bytes) {
    if (::ioctl(h, TIOCSTI, &c) != 0) return ApiRetFromErrno(errno);
  }
  return ApiRet::Ok;
}

void LinuxVirtualConsoles::Release() {
  std::lock_guard<std::mutex> l(mu_);
  CloseHandle(tty_);
  CloseHandle(screen_);
  ttyNumber_ = screenNumber_ = 0;
}

}  // namespace telmox
