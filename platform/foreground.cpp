// SPDX-License-Identifier: MIT
#include "platform/foreground.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "platform/procfile.h"

namespace telmox {
namespace {

// The process group of pid (field 5 of /proc/<pid>/stat); -1 when pid is gone or a zombie.
pid_t GroupOf(pid_t pid) {
  ProcStat st;
  return ReadProcStat(pid, &st) && !st.ended() ? st.pgrp : -1;
}

// The lowest live pid of the group.
pid_t MemberOf(pid_t group) {
  pid_t found = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      if (GroupOf(static_cast<pid_t>(pid)) == group && (found == 0 || pid < found))
        found = static_cast<pid_t>(pid);
    }
    ::closedir(d);
  }
  return found;
}

// Per-thread credential calls: the kernel keeps credentials per thread, and the raw
// system calls (unlike the C library's setgroups) change only the calling thread.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}
// setfsuid and setfsgid return the previous value; asking again with -1 reads the current.
bool SetThreadFsUid(uid_t uid) {
  (void)::syscall(SYS_setfsuid, uid);
  return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid;
}
bool SetThreadFsGid(gid_t gid) {
  (void)::syscall(SYS_setfsgid, gid);
  return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid;
}

}  // namespace

pid_t ForegroundProcess(Handle master, pid_t fallback) {
  const pid_t group = master >= 0 ? ::tcgetpgrp(master) : -1;
  if (group > 0) {
    if (GroupOf(group) == group) return group;
    if (const pid_t member = MemberOf(group)) return member;
  }
  return fallback > 0 ? fallback : 0;
}

bool ProcessFolder(pid_t pid, std::string* folder) {
  if (pid <= 0) return false;
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0 || buf[0] != '/') return false;
  buf[n] = '\0';
  // A removed folder reads as "<path> (deleted)": nothing can be sent from or into it.
  struct stat st {};
  if (::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *folder = buf;
  return true;
}

bool ParseProcessIdentity(const std::string& statusText, ProcessIdentity* out) {
  std::istringstream in(statusText);
  bool uid = false, gid = false;
  ProcessIdentity id;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    long long v = -1;
    if (key == "Uid:") {
      uid = static_cast<bool>(fields >> v) && v >= 0;
      id.uid = static_cast<uid_t>(v);
    } else if (key == "Gid:") {
      gid = static_cast<bool>(fields >> v) && v >= 0;
      id.gid = static_cast<gid_t>(v);
    } else if (key == "Groups:") {
      while (fields >> v)
        if (v >= 0) id.groups.push_back(static_cast<gid_t>(v));
    }
  }
  if (!uid || !gid) return false;
  *out = std::move(id);
  return true;
}

bool ReadProcessIdentity(pid_t pid, ProcessIdentity* out) {
  if (pid <= 0) return false;
  std::string text;
  if (!ReadProcFile(pid, "status", &text)) return false;
  return ParseProcessIdentity(text, out);
}

ThreadFileIdentity::ThreadFileIdentity(const ProcessIdentity& identity) {
  // Without root the engine cannot reach more than its own programs can.
  if (::geteuid() != 0 || (identity.uid == 0 && identity.gid == 0)) return;
  savedUid_ = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
  savedGid_ = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
  const int count = ::getgroups(0, nullptr);
  savedGroups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, savedGroups_.data()) != count) savedGroups_.clear();
  changed_ = true;
  // Groups first: with the user changed the right to change them would be gone.
  ok_ = SetThreadGroups(identity.groups) && SetThreadFsGid(identity.gid) &&
        SetThreadFsUid(identity.uid);
}

ThreadFileIdentity::~ThreadFileIdentity() {
  if (!changed_) return;
  (void)SetThreadFsUid(savedUid_);
  (void)SetThreadFsGid(savedGid_);
  (void)SetThreadGroups(savedGroups_);
}

}  // namespace telmox
