// SPDX-License-Identifier: MIT
#include "host/eventlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host_support.h"

using namespace telmox;
using telmox::testing::RecordingConsole;
using telmox::testing::TempDir;

namespace {

std::tm At(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(LogStamp, LeadingZerosExceptTheYear) {
  struct Row {
    const char* name;
    std::tm t;
    const char* expected;
  } rows[] = {
      {"small values keep leading zeros", At(1992, 5, 7, 9, 5, 7), "1992-05-07 09:05:07"},
      {"two-digit values", At(2026, 12, 31, 23, 59, 58), "2026-12-31 23:59:58"},
      {"midnight", At(2000, 1, 1, 0, 0, 0), "2000-01-01 00:00:00"},
      {"year is not padded", At(999, 1, 1, 0, 0, 0), "999-01-01 00:00:00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FormatLogStamp(r.t), r.expected);
  }
}

TEST(LogEntry, NewEntryTextIsCutAt232) {
  const std::tm t = At(1992, 5, 17, 14, 3, 9);
  const std::string longText = " " + std::string(300, 'x');
  const std::string line = BuildLogEntryLine(t, longText);
  EXPECT_EQ(line, "1992-05-17 14:03:09 => " + longText.substr(0, 232));
  EXPECT_EQ(line.size(), 255u);
}

// Each entry reaches the file whole, with its line end, so a reader following the file
// (tail -f) sees it at once; the window shows the same entries.
TEST(EventLog, FileLayoutAndWindow) {
  TempDir dir;
  const std::string path = dir.File("TELMOX.LOG");
  RecordingConsole con;
  con.Select(HostWindow::User);
  int tick = 0;
  EventLog log(path, con, [&tick] { return At(1992, 5, 17, 14, 3, tick++); });
  log.LogEvent(" Not written: the file does not exist yet");
  EXPECT_FALSE(telmox::testing::TempDir::Read(path).size());
  log.CreateIfMissing();
  log.LogEvent(" Carrier detected");
  EXPECT_EQ(TempDir::Read(path), "1992-05-17 14:03:01 =>  Carrier detected\r\n");
  const std::string longText = "!" + std::string(240, 'y');
  log.LogEvent(longText);

  EXPECT_EQ(TempDir::Read(path),
            "1992-05-17 14:03:01 =>  Carrier detected\r\n"
            "1992-05-17 14:03:02 => " + longText.substr(0, 232) + "\r\n");
  EXPECT_EQ(con.shown[HostWindow::Log],
            "\n1992-05-17 14:03:00 =>  Not written: the file does not exist yet"
            "\n1992-05-17 14:03:01 =>  Carrier detected"
            "\n1992-05-17 14:03:02 => " + longText.substr(0, 232));
  EXPECT_EQ(con.Selected(), HostWindow::User);  // the window of the moment is selected again
  EXPECT_EQ(con.shown.count(HostWindow::User), 0u);
  // A file moved away by logrotate is not written to; the next one made in its place is.
  ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
  log.LogEvent(" Lost");
  log.CreateIfMissing();
  log.LogEvent(" Kept");
  EXPECT_EQ(TempDir::Read(path), "1992-05-17 14:03:04 =>  Kept\r\n");
}

// A session instance appends its own entries (files transferred) to host mode's log:
// host mode names the file, by its absolute path, in the instance's environment, and the
// instance takes it out of the environment its programs inherit.
TEST(EventLog, InstancesAppendWholeEntriesToTheLogHostModeNames) {
  TempDir dir;
  const std::string path = dir.File("TELMOX.LOG");
  RecordingConsole con;
  EventLog log("", con);
  log.SetLogFile(path);
  log.CreateIfMissing();
  const std::string entry = EventLogEnvironmentEntry();
  EXPECT_EQ(entry, std::string(kEventLogVariable) + "=" + path);
  ASSERT_EQ(putenv(const_cast<char*>(entry.c_str())), 0);
  const std::string taken = TakeEventLogFromEnvironment();
  EXPECT_EQ(taken, path);
  EXPECT_EQ(getenv(std::string(kEventLogVariable).c_str()), nullptr);
  EXPECT_EQ(AppendLogEntry(taken, At(2026, 1, 2, 3, 4, 5), " Sent file /tmp/x/a, 3 bytes: ok"), 0);
  log.LogEvent(" Returning to host mode");
  const std::string text = TempDir::Read(path);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "2026-01-02 03:04:05 =>  Sent file /tmp/x/a, 3 bytes: ok\r\n");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(AppendLogEntry(dir.File("MISSING.LOG"), At(2026, 1, 2, 3, 4, 5), " x"), ENOENT)
      << "appending never creates the file";
  log.SetLogFile("");
  EXPECT_EQ(EventLogEnvironmentEntry(), "") << "no log, nothing to tell the instances";
}

TEST(EventLog, DurationsAndAFileLessLog) {
  RecordingConsole con;
  EventLog log("", con, [] { return At(2001, 2, 3, 4, 5, 6); });
  log.CreateIfMissing();
  log.LogEvent("#Incorrect login attempt: BOB");
  EXPECT_EQ(con.shown[HostWindow::Log], "\n2001-02-03 04:05:06 => #Incorrect login attempt: BOB");
  EXPECT_EQ(FormatDuration(0), "0:00:00");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  EXPECT_EQ(FormatDuration(90061), "25:01:01");
}

// The log holds names and times of callers: a new file is the owner's only; a file the
// operator made keeps the mode given to it.
TEST(EventLog, NewLogFileIsOwnerOnly) {
  TempDir dir;
  RecordingConsole con;
  const std::string fresh = dir.File("NEW.LOG");
  const std::string existing = dir.Write("OLD.LOG", "");
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  for (const std::string& path : {fresh, existing}) {
    EventLog log(path, con, [] { return At(2001, 2, 3, 4, 5, 6); });
    log.CreateIfMissing();
  }
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(con.shown.count(HostWindow::Log), 0u);
}

// A log file that cannot be written is reported once in the log window; the entries are
// still shown there.
TEST(EventLog, UnwritableLogFileIsReportedOnce) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } rows[] = {
      {"the name is a folder", dir.File(""), "Is a directory"},
      {"the folder does not exist", dir.File("missing/TELMOX.LOG"), "No such file or directory"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingConsole con;
    con.Select(HostWindow::User);
    EventLog log(r.path, con, [] { return At(2001, 2, 3, 4, 5, 6); });
    log.CreateIfMissing();
    log.LogEvent(" Carrier detected");
    log.LogEvent(" Carrier lost");
    EXPECT_EQ(con.shown[HostWindow::Log],
              "\n2001-02-03 04:05:06 => !Cannot write log file " + r.path + ": " + r.reason +
                  "\n2001-02-03 04:05:06 =>  Carrier detected"
                  "\n2001-02-03 04:05:06 =>  Carrier lost");
    EXPECT_EQ(con.Selected(), HostWindow::User);
  }
}

}  // namespace
