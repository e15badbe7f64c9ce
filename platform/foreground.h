// SPDX-License-Identifier: MIT
// The program in the foreground of a session's terminal, as a file transfer sees it: its
// process (the leader of the terminal's foreground process group), its current folder,
// and whose files it may touch. A transfer acts for that program: it names files
// relative to the program's folder and reads and writes them with the program's real
// user and groups (ThreadFileIdentity), never with the engine's own.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/handle.h"

namespace telmox {

// The foreground process of the terminal whose master side is master: the leader of its
// foreground process group, or another live member when the leader has gone. fallback
// (the session's program) when the terminal cannot say; 0 when that is 0 too.
pid_t ForegroundProcess(Handle master, pid_t fallback);

// The current folder of pid (/proc/<pid>/cwd); false when it cannot be read or the
// folder has been removed.
bool ProcessFolder(pid_t pid, std::string* folder);

// The real user, group and supplementary groups of a process.
struct ProcessIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
bool ReadProcessIdentity(pid_t pid, ProcessIdentity* out);
// The identity lines of /proc/<pid>/status ("Uid:", "Gid:", "Groups:"); pure.
bool ParseProcessIdentity(const std::string& statusText, ProcessIdentity* out);

// For the life of the object the calling thread opens, creates and lists files as
// identity (file-system user and group, supplementary groups); the other threads keep
// theirs. Only a root engine acting for another user changes anything; ok() is false
// when the change was needed and could not be made (then nothing may be touched).
class ThreadFileIdentity {
 public:
  explicit ThreadFileIdentity(const ProcessIdentity& identity);
  ~ThreadFileIdentity();
  ThreadFileIdentity(const ThreadFileIdentity&) = delete;
  ThreadFileIdentity& operator=(const ThreadFileIdentity&) = delete;
  bool ok() const { return ok_; }

 private:
  bool changed_ = false;
  bool ok_ = true;
  uid_t savedUid_ = 0;
  gid_t savedGid_ = 0;
  std::vector<gid_t> savedGroups_;
};

}  // namespace telmox
