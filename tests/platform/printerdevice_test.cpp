// SPDX-License-Identifier: MIT
// The printer device, a real FIFO: made owner-only when missing, refused when the path
// is something else; writers opening and closing it make jobs whose data arrives byte for
// byte; a wait for data ends on stop. And the local printer: a job reaches the local
// print command exactly as written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/localprinter.h"
#include "platform/printerdevice.h"

namespace telmox {
namespace {

// Each instance gets its own fresh folder under /tmp from mkdtemp. The destructor removes it with
// everything in it, using the error_code overload so that a failed removal is ignored instead of
// throwing from a destructor.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/telmox-prn-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Only builds the path of a name inside the folder; nothing is created, so a name such as
  // "nowhere/prn" can point into a folder that does not exist.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A program writing to the printer: opens it (waiting for the reader as any writer
// does), writes its parts one write each, closes it.
void Print(const std::string& path, const std::vector<std::string>& parts) {
  // Opening a FIFO for writing blocks until some reader has it open, so this call waits for the
  // device. If the open fails, nothing is written and the reader sees no job at all.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (const std::string& p : parts) {
    size_t done = 0;
    // write may take only part of a large piece, as with the 300000-byte row, so the loop goes on
    // from where it stopped; an error or a zero-length write abandons the rest of that part.
    while (done < p.size()) {
      const ssize_t w = write(fd, p.data() + done, p.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }
  // Closing the writer is what the tests expect to end the job, as the JobClosed event that
  // ReadJob waits for.
  close(fd);
}

// largestPiece keeps the size of the biggest single Data event, so a test can check the device
// hands data over in small pieces.
struct Job {
  bool opened = false;
  bool closed = false;
  std::string data;
  size_t largestPiece = 0;
};

// Reads one job's events from the device.
Job ReadJob(PrinterDevice& dev) {
  Job job;
  for (;;) {
    PrinterEvent e;
    // An empty stop_token means the wait cannot be stopped. On failure the job is returned as far
    // as it got, with closed still false, which the callers' checks then report.
    if (Failed(dev.Next(&e, {}))) return job;
    if (e.kind == PrinterEventKind::JobOpened) {
      job.opened = true;
    } else if (e.kind == PrinterEventKind::Data) {
      job.data.append(reinterpret_cast<const char*>(e.data), e.size);
      job.largestPiece = std::max(job.largestPiece, e.size);
    } else {
      job.closed = true;
      return job;
    }
  }
}

// Makes deterministic bytes covering every value. The i / 256 term shifts each 256-byte block, so
// blocks do not repeat exactly: i = 1 gives 7, and i = 256 gives (1792 + 1) & 0xFF = 1.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

TEST(PrinterDevice, MadeOwnerOnlyWhenMissingAndRefusedWhenSomethingElse) {
  TempFolder dir;
  const std::string made = dir.File("prn");
  const mode_t old = umask(0);  // the device is owner-only whatever the umask says
  {
    PrinterDevice dev;
    EXPECT_EQ(dev.Open(made), PrinterDeviceResult::Ok);
  }
  // The old mask is restored only after the device has gone out of scope, so the FIFO is created
  // while the mask is 0.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(dir.File("plain")) << "a file";
  mkdir(dir.File("folder").c_str(), 0700);
  // A FIFO with mode 0644 that the device did not make; the first row expects Open to accept it
  // without changing it.
  mkfifo(dir.File("theirs").c_str(), 0644);
  struct Row {
    const char* name;
    std::string path;
    PrinterDeviceResult result;
  };
  const std::vector<Row> rows = {
      {"an existing FIFO is used as it is", dir.File("theirs"), PrinterDeviceResult::Ok},
      {"the FIFO made before", made, PrinterDeviceResult::Ok},
      {"a regular file", dir.File("plain"), PrinterDeviceResult::NotAFifo},
      {"a folder", dir.File("folder"), PrinterDeviceResult::NotAFifo},
      {"a character device", "/dev/null", PrinterDeviceResult::NotAFifo},
      {"in a folder that does not exist", dir.File("nowhere/prn"), PrinterDeviceResult::CannotCreate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrinterDevice dev;
    const PrinterDeviceResult r = dev.Open(row.path);
    // Compares the results by their names, so a mismatch prints readable names instead of enum
    // values.
    EXPECT_EQ(PrinterDeviceResultName(row.result), std::string(PrinterDeviceResultName(r)));
  }
  EXPECT_EQ(std::ifstream(dir.File("plain")).get(), 'a') << "a refused file is left alone";
}

TEST(PrinterDevice, WritersMakeJobsByteForByte) {
  TempFolder dir;
  const std::string path = dir.File("prn");
  PrinterDevice dev;
  ASSERT_EQ(dev.Open(path), PrinterDeviceResult::Ok);
  struct Row {
    const char* name;
    std::vector<std::string> parts;
  };
  const std::vector<Row> rows = {
      {"a short line", {"Hello, printer\r\n"}},
      {"several writes", {"one ", "two ", std::string("\0\xFF\x1b[4i", 6)}},
      {"more than the FIFO holds: the writer waits for the reader", {Pattern(300000)}},
      {"a writer that writes nothing", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string all;
    for (const std::string& p : row.parts) all += p;
    // The writer needs its own thread, because its open and its large writes block until this
    // thread reads through ReadJob.
    std::thread writer([&] { Print(path, row.parts); });
    const Job job = ReadJob(dev);
    // Joined only after the job has been read: the writer cannot finish before the reader has
    // drained the FIFO.
    writer.join();
    EXPECT_TRUE(job.opened);
    EXPECT_TRUE(job.closed);
    EXPECT_EQ(job.data.size(), all.size());
    EXPECT_TRUE(job.data == all) << "the job's bytes differ";
    EXPECT_LE(job.largestPiece, 128u);
  }
}

TEST(PrinterDevice, AWriterWaitingBeforeTheDeviceOpensMakesAJob) {
  TempFolder dir;
  const std::string path = dir.File("prn");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The writer's open waits for a reader: the device's.
  std::thread writer([&] { Print(path, {"early"}); });
  PrinterDevice dev;
  ASSERT_EQ(dev.Open(path), PrinterDeviceResult::Ok);
  const Job job = ReadJob(dev);
  writer.join();
  EXPECT_TRUE(job.opened && job.closed);
  EXPECT_EQ(job.data, "early");
  // And the next job is seen as usual.
  std::thread next([&] { Print(path, {"late"}); });
  EXPECT_EQ(ReadJob(dev).data, "late");
  next.join();
}

TEST(PrinterDevice, PendingFromTheFirstByteToTheJobsEnd) {
  TempFolder dir;
  const std::string path = dir.File("prn");
  PrinterDevice dev;
  ASSERT_EQ(dev.Open(path), PrinterDeviceResult::Ok);
  // Nothing has been written yet, so nothing is pending.
  EXPECT_FALSE(dev.Pending());
  std::thread writer([&] { Print(path, {"x"}); });
  writer.join();
  // The writer has already closed, but its byte still sits in the FIFO unread.
  EXPECT_TRUE(dev.Pending()) << "written, not read yet";
  PrinterEvent e;
  ASSERT_EQ(dev.Next(&e, {}), ApiRet::Ok);
  EXPECT_TRUE(dev.Pending()) << "the job is open";
  ASSERT_EQ(dev.Next(&e, {}), ApiRet::Ok);
  // These three calls return the job's events in order, and the third must be the JobClosed event.
  ASSERT_EQ(dev.Next(&e, {}), ApiRet::Ok);
  EXPECT_EQ(e.kind, PrinterEventKind::JobClosed);
  EXPECT_FALSE(dev.Pending());
}

TEST(PrinterDevice, AWaitForPrintDataEndsOnStop) {
  TempFolder dir;
  PrinterDevice dev;
  ASSERT_EQ(dev.Open(dir.File("prn")), PrinterDeviceResult::Ok);
  ApiRet result = ApiRet::Ok;
  // No writer ever opens the FIFO, so only the stop request can end this wait.
  std::jthread waiter([&](std::stop_token st) {
    PrinterEvent e;
    result = dev.Next(&e, st);
  });
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(ApiRetName(result), std::string(ApiRetName(ApiRet::Interrupted)));
}

TEST(LocalPrinter, AJobReachesTheCommandExactly) {
  TempFolder dir;
  const std::string out = dir.File("printed");
  // The output path is quoted for the shell, and cat copies whatever the job writes to it into
  // that file.
  LocalPrinter local("cat > '" + out + "'");
  std::string job;
  // All 256 byte values come first, then 70000 patterned bytes, written in two calls split at byte
  // 1000.
  for (int i = 0; i < 256; ++i) job += static_cast<char>(i);
  job += Pattern(70000);
  ASSERT_EQ(local.BeginJob(), ApiRet::Ok);
  ASSERT_EQ(local.Write(reinterpret_cast<const uint8_t*>(job.data()), 1000), ApiRet::Ok);
  ASSERT_EQ(local.Write(reinterpret_cast<const uint8_t*>(job.data()) + 1000, job.size() - 1000),
            ApiRet::Ok);
  ASSERT_EQ(local.EndJob(), ApiRet::Ok);
  // The output file is read only after Reap(true) returns, and the comparison below depends on cat
  // having written everything by then.
  local.Reap(true);
  std::ifstream in(out, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), job.size());
  EXPECT_TRUE(got == job);
  // After EndJob there is no job left open, so a second EndJob is refused.
  EXPECT_EQ(local.EndJob(), ApiRet::InvalidHandle) << "no job open";
}

TEST(LocalPrinter, TheCommandComesFromTheEnvironment) {
  const char* saved = getenv(kPrintCommandVariable);
  // The value is copied because setenv may invalidate the pointer that getenv returned, and the
  // original is put back at the end.
  const std::string keep = saved ? saved : "";
  setenv(kPrintCommandVariable, "lpr -P office", 1);
  EXPECT_EQ(LocalPrintCommandFromEnvironment(), "lpr -P office");
  setenv(kPrintCommandVariable, "", 1);
  EXPECT_EQ(LocalPrintCommandFromEnvironment(), "") << "set but empty: no local printing";
  if (saved)
    setenv(kPrintCommandVariable, keep.c_str(), 1);
  else
    unsetenv(kPrintCommandVariable);
}

}  // namespace
}  // namespace telmox
