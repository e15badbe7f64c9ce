// SPDX-License-Identifier: MIT
#include "host/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace telmox {
namespace {

// Opens the log file for appending; never creates it. -1 when it cannot be opened.
int OpenAppend(const std::string& path) {
  if (path.empty()) return -1;
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string FormatLogStamp(const std::tm& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string BuildLogEntryLine(const std::tm& t, std::string_view text) {
  return FormatLogStamp(t) + " => " + std::string(text.substr(0, kLogTextMax));
}

std::tm EventLog::LocalNow() { return LocalTime(static_cast<uint32_t>(::time(nullptr))); }

std::tm EventLog::LocalTime(uint32_t seconds) {
  const time_t at = static_cast<time_t>(seconds);
  std::tm t{};
  localtime_r(&at, &t);
  return t;
}

void EventLog::LogEvent(std::string_view text, bool newEntry) {
  const HostWindow previous = console_.Selected();
  console_.Select(HostWindow::Log);
  const int fd = OpenAppend(logFile_);
  if (newEntry) {
    const std::string line = BuildLogEntryLine(now_(), text);
    if (fd >= 0) WriteAll(fd, "\r\n" + line);
    console_.NewLine();
    console_.Write(line);
  } else {
    if (fd >= 0) WriteAll(fd, text);
    console_.Write(text);
  }
  if (fd >= 0) ::close(fd);
  console_.Select(previous);
}

void EventLog::CreateIfMissing() {
  if (logFile_.empty()) return;
  const int fd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace telmox
