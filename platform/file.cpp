// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/pipe.h"

namespace telmox {
namespace {

// Returns a copy of s with each byte upper-cased through unsigned char, so bytes above 0x7F never
// reach toupper as negative values.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// stat follows symbolic links, so a link to a regular file counts; a missing path or a directory
// gives false.
bool IsRegular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of dir whose name equals name ignoring case ("" when none): names in the
// original system's files are case-insensitive, Linux file names are not.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  const std::string want = Upper(name);
  // Entries are compared in readdir order and the first match wins, so with both "a.txt" and
  // "A.TXT" present either may be the one found.
  while (dirent* e = readdir(d)) {
    if (Upper(e->d_name) == want) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// ("a/", "b") and ("a", "b") both give "a/b"; an empty dir gives the bare name, so a lookup stays
// relative to the current directory.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A relative path gets the working directory in front after one leading "./" is dropped: "./x" in
// /home/u gives "/home/u/x". When getcwd fails the path comes back unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string p = path;
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return Join(cwd, p);
}

// The file in dir named name, exactly or ignoring case; "" when there is none.
std::string LookIn(const std::string& dir, const std::string& name) {
  // The exact name is tried first, so the directory is scanned only when it misses.
  const std::string exact = Join(dir, name);
  if (IsRegular(exact)) return exact;
  const std::string other = FindIgnoringCase(dir, name);
  // The case-insensitive match must also be a regular file; a directory of that name gives "".
  if (!other.empty() && IsRegular(Join(dir, other))) return Join(dir, other);
  return {};
}

}  // namespace

std::string NativePath(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// "com3:" becomes "COM3:" with digits "3", giving $TELMOX_COM3 when it is set and non-empty, else
// /dev/ttyS2. "COM", "COM0", "COM1234" and "COMX" all give "".
std::string ComDevicePath(const std::string& name) {
  const std::string up = Upper(name);
  if (up.size() < 4 || up.compare(0, 3, "COM") != 0) return {};
  std::string digits = up.substr(3);
  if (!digits.empty() && digits.back() == ':') digits.pop_back();
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return {};
  const int n = std::atoi(digits.c_str());
  if (n < 1) return {};
  const std::string var = "TELMOX_COM" + std::to_string(n);
  if (const char* v = getenv(var.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(n - 1);
}

ApiRet OpenObject(const std::string& name, Access access, Share share, OpenAction action,
                  bool inherit, Handle* out) {
  if (name.empty()) return ApiRet::FileNotFound;
  if (IsPipeName(name)) return ConnectToPipe(name, inherit, out);
  std::string path = ComDevicePath(name);
  if (path.empty()) path = NativePath(name);

  // O_NOCTTY keeps an opened terminal device from becoming the controlling terminal; without
  // inherit the descriptor is closed across exec.
  int flags = O_NOCTTY | (inherit ? 0 : O_CLOEXEC);
  flags |= access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  switch (action) {
    case OpenAction::OpenExisting: break;
    case OpenAction::OpenOrCreate: flags |= O_CREAT; break;
    case OpenAction::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case OpenAction::Replace: flags |= O_CREAT | O_TRUNC; break;
  }
  // The mode 0644, less the umask, matters only when O_CREAT makes a new file.
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return ApiRetFromErrno(errno);
  // flock locks belong to the open file description: DenyWrite takes a shared lock and
  // DenyReadWrite an exclusive one, both without waiting, so only other flock users conflict, and
  // the lock ends with the descriptor.
  if (share != Share::DenyNone) {
    const int op = (share == Share::DenyWrite ? LOCK_SH : LOCK_EX) | LOCK_NB;
    // A lock held elsewhere gives SharingViolation, and the descriptor is closed first so it does
    // not leak.
    if (flock(fd, op) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return ApiRet::SharingViolation;
    }
  }
  *out = fd;
  return ApiRet::Ok;
}

// "COM9" gives "COM9 = /dev/ttyS8", "dir\f" gives "dir\f = dir/f", and "dir/f" stays "dir/f".
std::string LinuxNameOf(const std::string& name) {
  std::string path = IsPipeName(name) ? PipeSocketPath(name) : ComDevicePath(name);
  if (path.empty()) path = NativePath(name);
  return path == name || path.empty() ? name : name + " = " + path;
}

std::string SearchPath(const std::string& name, const char* envVar) {
  if (name.empty()) return {};
  const std::string native = NativePath(name);
  // A name with a directory part is looked up only in that directory, never along envVar.
  if (native.find('/') != std::string::npos) {
    const size_t slash = native.rfind('/');
    // slash 0 keeps "/" as the directory: "/f" looks in "/" for "f", and "a/b/f" looks in "a/b".
    const std::string found = LookIn(native.substr(0, slash == 0 ? 1 : slash), native.substr(slash + 1));
    return found.empty() ? std::string() : Absolute(found);
  }
  if (std::string here = LookIn("", native); !here.empty()) return Absolute(here);
  const char* value = envVar ? getenv(envVar) : nullptr;
  if (!value) return {};
  std::string list = value;
  // Both separators then split the list; empty entries, as in "a::b" or after a trailing ":", are
  // skipped, and start <= size lets the last entry be read.
  std::replace(list.begin(), list.end(), ';', ':');
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = NativePath(list.substr(start, end - start));
    if (!dir.empty()) {
      if (std::string f = LookIn(dir, native); !f.empty()) return Absolute(f);
    }
    start = end + 1;
  }
  return {};
}

std::vector<std::string> FindFiles(const std::string& pattern) {
  const std::string p = NativePath(pattern);
  const size_t slash = p.rfind('/');
  // The directory part keeps its "/", so dir plus an entry name is the path; with no "/" the
  // current directory is listed by bare names.
  const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  const std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
  std::vector<std::string> out;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // FNM_CASEFOLD matches regardless of case; directories that match are dropped by IsRegular.
    if (fnmatch(mask.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    const std::string full = dir + e->d_name;
    if (IsRegular(full)) out.push_back(full);
  }
  closedir(d);
  // Sorted bytewise, since readdir gives no order.
  std::sort(out.begin(), out.end());
  return out;
}

bool FileExists(const std::string& path) { return IsRegular(NativePath(path)); }

// Either out pointer may be null to skip that value; on a failed stat neither is written.
ApiRet GetFileTime(const std::string& path, time_t* mtime, long long* size) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0) return ApiRetFromErrno(errno);
  if (mtime) *mtime = st.st_mtime;
  if (size) *size = static_cast<long long>(st.st_size);
  return ApiRet::Ok;
}

// Access and modification time both become mtime with zero nanoseconds; a symbolic link is
// followed.
ApiRet SetFileTime(const std::string& path, time_t mtime) {
  timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0 ? ApiRet::Ok
                                                                       : ApiRetFromErrno(errno);
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is kept for it. "/opt/t/bin/telmox" gives
  // "/opt/t/bin/"; when the link cannot be read the result is "./".
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  buf[n] = 0;
  std::string s(buf);
  return s.substr(0, s.rfind('/') + 1);
}

}  // namespace telmox
