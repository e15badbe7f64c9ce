// SPDX-License-Identifier: MIT
// Files and names: opening with share modes (flock), the search along DPATH/PATH,
// wildcard listings, file times, and the mapping of the original system's names
// ("\" separators, COMn devices, \PIPE\ names) onto Linux paths.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

enum class Access { Read, Write, ReadWrite };
enum class Share { DenyNone, DenyWrite, DenyReadWrite };
enum class OpenAction { OpenExisting, OpenOrCreate, CreateNew, Replace };

// Opens a file, a device ("COM2", "/dev/...") or a pipe name as a client
// ("\PIPE\X", "\\HOST:PORT\PIPE\X"). Share conflicts give SharingViolation.
ApiRet OpenObject(const std::string& name, Access access, Share share, OpenAction action,
                  bool inherit, Handle* out);

// "\" read as "/".
std::string NativePath(const std::string& path);
// "COMn" -> $TELMOX_COMn or /dev/ttyS<n-1>; any other name unchanged. Empty if not a COM name.
std::string ComDevicePath(const std::string& name);
// A name as the user wrote it with what it is on Linux, for messages: "COM9 = /dev/ttyS8",
// "\PIPE\TELMOX = /run/user/1000/telmox/TELMOX", or the path itself.
std::string LinuxNameOf(const std::string& name);

// Looks for name in the current directory, then in each entry of the environment
// variable envVar (":" or ";" separated). Gives the full path, or "" when not found.
std::string SearchPath(const std::string& name, const char* envVar);

// Regular files matching a pattern whose last component may hold * and ?.
std::vector<std::string> FindFiles(const std::string& pattern);

bool FileExists(const std::string& path);
// Modification time as seconds since 1970; set keeps whole seconds.
ApiRet GetFileTime(const std::string& path, time_t* mtime, long long* size);
ApiRet SetFileTime(const std::string& path, time_t mtime);

// The directory holding the running executable, ending in "/".
std::string ExecutableDir();

}  // namespace telmox
