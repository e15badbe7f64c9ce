// SPDX-License-Identifier: MIT
#include "host/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace telmox {
namespace {

// Opens the log file for appending; never creates it. -1 when it cannot be opened.
int OpenAppend(const std::string& path) {
  if (path.empty()) return -1;
  // Without O_CREAT a missing file fails here with ENOENT, which LogEvent takes as "no log file
  // yet" rather than as a failure to report.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// Writes all bytes; false (errno set) when a write fails.
bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // A short write drops the written bytes from s and writes the rest; an interrupted write is
    // retried from the same place.
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Every read and write of gSharedLog holds gSharedLogMu.
std::mutex gSharedLogMu;
std::string gSharedLog;  // absolute path of host mode's log file

}  // namespace

int AppendLogEntry(const std::string& path, const std::tm& t, std::string_view text) {
  const int fd = OpenAppend(path);
  if (fd < 0) return errno;
  // errno is taken before close(), so closing cannot change the error reported.
  const int error = WriteAll(fd, BuildLogEntryLine(t, text) + "\r\n") ? 0 : errno;
  ::close(fd);
  return error;
}

std::string EventLogEnvironmentEntry() {
  std::lock_guard<std::mutex> l(gSharedLogMu);
  // No log file gives an empty string rather than a bare "TELMOX_EVENT_LOG=".
  return gSharedLog.empty() ? std::string() : std::string(kEventLogVariable) + "=" + gSharedLog;
}

std::string TakeEventLogFromEnvironment() {
  const std::string name(kEventLogVariable);
  const char* v = std::getenv(name.c_str());
  std::string path = v ? v : "";
  ::unsetenv(name.c_str());
  return path;
}

void EventLog::SetLogFile(std::string path) {
  logFile_ = std::move(path);
  std::string shared;
  if (!logFile_.empty()) {
    // Instances may run in another folder: they get the path from the root.
    std::error_code ec;
    shared = std::filesystem::absolute(logFile_, ec).string();
    // When the path cannot be made absolute, instances are told of no log rather than of a
    // relative path.
    if (ec) shared.clear();
  }
  std::lock_guard<std::mutex> l(gSharedLogMu);
  gSharedLog = shared;
}

std::string FormatDuration(uint32_t seconds) {
  char buf[32];
  // Hours are unpadded and may pass 99; for example, 3725 seconds gives 1, 62 % 60 = 2 and 5, that
  // is "1:02:05".
  std::snprintf(buf, sizeof buf, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

std::string FormatLogStamp(const std::tm& t) {
  char buf[48];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string BuildLogEntryLine(const std::tm& t, std::string_view text) {
  // The 19-character stamp, the 4 characters of " => " and at most 232 of text make at most 255.
  return FormatLogStamp(t) + " => " + std::string(text.substr(0, kLogTextMax));
}

std::tm EventLog::LocalNow() { return LocalTime(static_cast<uint32_t>(::time(nullptr))); }

std::tm EventLog::LocalTime(uint32_t seconds) {
  const time_t at = static_cast<time_t>(seconds);
  std::tm t{};
  localtime_r(&at, &t);
  return t;
}

void EventLog::LogEvent(std::string_view text) {
  // The window selection is put back at the end, so logging does not move other output to the log
  // window.
  const HostWindow previous = console_.Selected();
  console_.Select(HostWindow::Log);
  const std::tm at = now_();
  const std::string line = BuildLogEntryLine(at, text);
  // A missing file is not written to (it is created only by CreateIfMissing); any other
  // failure is the operator's to know about.
  const int error = logFile_.empty() ? ENOENT : AppendLogEntry(logFile_, at, text);
  console_.NewLine();
  console_.Write(line);
  // A successful write re-arms the report for the next failure.
  if (error == 0) failureShown_ = false;
  if (!logFile_.empty() && error != 0 && error != ENOENT) ReportWriteFailure(error);
  console_.Select(previous);
}

void EventLog::ReportWriteFailure(int error) {
  // At most one report is shown until a write succeeds again.
  if (failureShown_) return;
  failureShown_ = true;
  console_.NewLine();
  console_.Write(BuildLogEntryLine(now_(), "!Cannot write log file " + logFile_ + ": " +
                                               std::strerror(error)));
}

void EventLog::CreateIfMissing() {
  if (logFile_.empty()) return;
  // Without O_TRUNC an existing file keeps its contents, and mode 0600 (less the umask) applies
  // only to a new file.
  const int fd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const HostWindow previous = console_.Selected();
    console_.Select(HostWindow::Log);
    ReportWriteFailure(errno);
    console_.Select(previous);
    return;
  }
  ::close(fd);
}

}  // namespace telmox
