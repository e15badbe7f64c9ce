// SPDX-License-Identifier: MIT
#include "netrelay/printjob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace telmox {
namespace {

// The printer-controller frame that End puts around each finished job: ESC [5i hands what follows
// to the terminal's printer, and ESC [4i hands control back to the screen.
constexpr char kPrinterOn[] = "\x1b[5i";
constexpr char kPrinterOff[] = "\x1b[4i";
// While a job runs it is written under a hidden name (leading dot, .part suffix). End renames it
// to stem plus .prn only when the whole job was written, so every .prn file holds a complete job.
constexpr char kJobSuffix[] = ".prn";
constexpr char kPartPrefix[] = ".";
constexpr char kPartSuffix[] = ".part";

std::string Answer(const uint8_t (&bytes)[2]) {
  return std::string(reinterpret_cast<const char*>(bytes), 2);
}

}  // namespace

std::string PrintJobs::Take(const PrinterPacket& packet, bool intact) {
  // A damaged packet leaves the job untouched, and the NAK asks for it again. This way each
  // packet's data is applied only once.
  if (!intact) return Answer(kPrinterNak);
  switch (static_cast<PrinterPacketType>(packet[2])) {
    case PrinterPacketType::JobOpened:
      if (open_) target_.End();
      target_.Begin();
      open_ = true;
      break;
    case PrinterPacketType::Data:
      if (!open_) target_.Begin();
      open_ = true;
      // packet[3] is the count of data bytes that follow the header.
      target_.Data(packet.data() + kPrinterHeaderSize, packet[3]);
      break;
    case PrinterPacketType::JobClosed:
      if (open_) target_.End();
      open_ = false;
      break;
  }
  return Answer(kPrinterAck);
}

void PrintJobs::Abort() {
  if (open_) target_.Abort();
  open_ = false;
}

void TerminalPrinter::End() {
  ready_ += kPrinterOn;
  ready_ += job_;
  ready_ += kPrinterOff;
  job_.clear();
}

std::string TerminalPrinter::TakeOutput() {
  std::string out;
  out.swap(ready_);
  return out;
}

void FolderPrinter::Begin() {
  // Any unfinished file is dropped first, so a second Begin without End does not leave a
  // descriptor open.
  Abort();
  char stamp[32];
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // The counter keeps apart jobs started in the same second: two jobs at one second end in "-1"
  // and "-2".
  stem_ = std::string("job-") + stamp + "-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
  const std::string part = folder_ + "/" + kPartPrefix + stem_ + kPartSuffix;
  // O_EXCL and O_NOFOLLOW make open fail when anything already has this name. Then failed_ turns
  // Data into a no-op, and End records no job.
  fd_ = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  failed_ = fd_ < 0;
}

void FolderPrinter::Data(const uint8_t* data, size_t n) {
  // Partial writes are continued. For example, a 128-byte write that takes 100 loops once more for
  // the remaining 28.
  while (fd_ >= 0 && !failed_ && n > 0) {
    const ssize_t w = write(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    // Once a write fails, failed_ stops all later writes for this job, and End deletes the file.
    if (w <= 0) {
      failed_ = true;
      break;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void FolderPrinter::End() {
  // When no job was begun (stem_ empty), End does nothing.
  if (stem_.empty()) return;
  const std::string part = folder_ + "/" + kPartPrefix + stem_ + kPartSuffix;
  const std::string done = folder_ + "/" + stem_ + kJobSuffix;
  bool ok = fd_ >= 0 && !failed_;
  // A failing close also counts as a job not written whole.
  if (fd_ >= 0 && close(fd_) != 0) ok = false;
  fd_ = -1;
  // A job that could not be written whole is not left behind as if it were.
  if (ok && rename(part.c_str(), done.c_str()) == 0) {
    lastJob_ = done;
  } else {
    (void)unlink(part.c_str());
    lastJob_.clear();
  }
  stem_.clear();
}

void FolderPrinter::Abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!stem_.empty()) (void)unlink((folder_ + "/" + kPartPrefix + stem_ + kPartSuffix).c_str());
  stem_.clear();
}

bool PreparePrintFolder(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st;
  // An existing path is only accepted when it is a directory. Only a missing one (ENOENT) is
  // created, owner-only, and its parents must already exist.
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return errno == ENOENT && mkdir(folder.c_str(), 0700) == 0;
}

}  // namespace telmox
