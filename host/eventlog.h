// SPDX-License-Identifier: MIT
// The event log of host mode: every entry is a time stamp and a text whose first
// character marks its kind (" " event, "*" trace, "!" failure, "#" refused log-on); it is
// shown in the log window and appended to the log file with an open-append-close cycle,
// so other programs can read the file between entries.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/console.h"

namespace telmox {

// Characters of a new entry's text that are kept: stamp, arrow and text fit 255.
inline constexpr size_t kLogTextMax = 232;

// "1992-05-17 14:03:09": year unpadded, the rest two digits each.
// A duration as the log shows it: "0:00:05", "1:02:03" (hours:minutes:seconds).
std::string FormatDuration(uint32_t seconds);
std::string FormatLogStamp(const std::tm& t);
// The stamp, " => ", and text cut to kLogTextMax.
std::string BuildLogEntryLine(const std::tm& t, std::string_view text);

// Appends one entry (its stamp, text and CR LF) to the log file path in one write, so
// entries written by several processes never interleave. The file is never created.
// 0, or the errno of the failure.
int AppendLogEntry(const std::string& path, const std::tm& t, std::string_view text);

// Host mode tells its session instances where its event log is through this environment
// entry, so an instance logs what happens during the call (files transferred) there.
inline constexpr std::string_view kEventLogVariable = "TELMOX_EVENT_LOG";
// "TELMOX_EVENT_LOG=<absolute path>" for host mode's log file (the one last given to an
// EventLog by SetLogFile); empty when there is none.
std::string EventLogEnvironmentEntry();
// The instance's side: the log file host mode named, taken out of the environment so
// the session's programs do not inherit it; empty when host mode named none.
std::string TakeEventLogFromEnvironment();

class EventLog {
 public:
  // The local date and time of the moment; injectable for tests.
  using TimeSource = std::function<std::tm()>;
  static std::tm LocalNow();
  // The local date and time of a seconds count (seconds since 1970).
  static std::tm LocalTime(uint32_t seconds);

  // logFile empty: entries are only shown.
  EventLog(std::string logFile, HostConsole& console, TimeSource now = LocalNow)
      : logFile_(std::move(logFile)), console_(console), now_(std::move(now)) {}

  // One entry: its time stamp and text, ended by its line end in the file, so a reader
  // (tail -f) sees it whole at once. A log file that exists but cannot be written is
  // reported once in the log window (again after a write has succeeded); the entries are
  // still shown.
  void LogEvent(std::string_view text);
  // Creates the log file, owner-only, when it does not exist yet (appending never creates
  // it); an existing file keeps its mode. A failure is reported in the log window.
  void CreateIfMissing();

  // Also makes it the log host mode's session instances are told of.
  void SetLogFile(std::string path);
  const std::string& LogFile() const { return logFile_; }

  // DebugMode of host mode: trace entries ("*") are written only while it is on.
  bool debugMode = false;

 private:
  // Shows "!Cannot write log file ..." in the log window unless already shown.
  void ReportWriteFailure(int error);

  std::string logFile_;
  HostConsole& console_;
  TimeSource now_;
  bool failureShown_ = false;
};

}  // namespace telmox
