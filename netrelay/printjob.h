// SPDX-License-Identifier: MIT
// Print jobs on the user's side: PrintJobs turns the engine's printer packets into jobs
// and tells which answer each packet gets (ESC ACK when it arrived intact, ESC NAK to have
// it sent again); a PrintTarget receives the jobs. TerminalPrinter prints through the
// user's terminal (printer-controller mode: ESC [5i, the job, ESC [4i, which xterm and
// most terminal programs hand to their print command); FolderPrinter writes one file per
// job into a folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/printerpacket.h"

namespace telmox {

class PrintTarget {
 public:
  virtual ~PrintTarget() = default;
  virtual void Begin() = 0;
  virtual void Data(const uint8_t* data, size_t n) = 0;
  virtual void End() = 0;
  // The session ended with the job unfinished: it is dropped.
  virtual void Abort() = 0;
};

class PrintJobs {
 public:
  explicit PrintJobs(PrintTarget& target) : target_(target) {}
  // One packet as recognised; returns the two answer bytes for the engine. An intact
  // packet is applied once: data without an opened job opens one, a new job closes an
  // unfinished one, a close without a job is only answered.
  std::string Take(const PrinterPacket& packet, bool intact);
  // The session ended: an unfinished job is dropped.
  void Abort();
  bool jobOpen() const { return open_; }

 private:
  PrintTarget& target_;
  bool open_ = false;
};

// Printer-controller mode: the finished job, framed, waits in Output() until the relay
// can put it between two pieces of screen output (outside any escape sequence).
class TerminalPrinter : public PrintTarget {
 public:
  void Begin() override { job_.clear(); }
  void Data(const uint8_t* data, size_t n) override {
    job_.append(reinterpret_cast<const char*>(data), n);
  }
  void End() override;
  void Abort() override { job_.clear(); }

  bool HasOutput() const { return !ready_.empty(); }
  // The framed jobs finished so far; taking them empties the queue.
  std::string TakeOutput();

 private:
  std::string job_;
  std::string ready_;
};

// One file per job in a folder: written under a hidden name while the job runs, then
// renamed to job-YYYYMMDD-HHMMSS-<process>-<number>.prn, readable by the user only. The
// names come from the clock and a counter, never from what the session sends.
class FolderPrinter : public PrintTarget {
 public:
  explicit FolderPrinter(std::string folder) : folder_(std::move(folder)) {}
  ~FolderPrinter() override { Abort(); }
  FolderPrinter(const FolderPrinter&) = delete;
  FolderPrinter& operator=(const FolderPrinter&) = delete;

  void Begin() override;
  void Data(const uint8_t* data, size_t n) override;
  void End() override;
  void Abort() override;
  // The file of the last finished job ("" when none, or when it could not be written).
  const std::string& lastJob() const { return lastJob_; }

 private:
  std::string folder_;
  std::string stem_;  // name of the job being written, without folder and suffix
  int fd_ = -1;
  bool failed_ = false;
  unsigned count_ = 0;
  std::string lastJob_;
};

// Makes the folder for print jobs (owner-only) when it is missing; false when the path
// names something that is not a folder, or it cannot be made.
bool PreparePrintFolder(const std::string& folder);

}  // namespace telmox
