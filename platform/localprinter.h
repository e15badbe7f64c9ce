// SPDX-License-Identifier: MIT
// LocalPrinter: gives print jobs to a local print command (a shell command line such as
// "lp"). Each job is collected in an unnamed owner-only temporary file; once the job is
// complete the command runs in the background, in a session of its own, with the file
// as its standard input, so it gets exactly the bytes written. Nobody waits for it.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/apiret.h"

namespace telmox {

// The variable that names the local print command.
inline constexpr char kPrintCommandVariable[] = "TELMOX_PRINT_COMMAND";

// The local print command: TELMOX_PRINT_COMMAND when set (set but empty: none), else
// "lp" when it is on PATH, else "" (no local printing).
std::string LocalPrintCommandFromEnvironment();

class LocalPrinter {
 public:
  explicit LocalPrinter(std::string command) : command_(std::move(command)) {}
  ~LocalPrinter();
  LocalPrinter(const LocalPrinter&) = delete;
  LocalPrinter& operator=(const LocalPrinter&) = delete;

  // A new job; an unfinished one is dropped.
  ApiRet BeginJob();
  ApiRet Write(const uint8_t* data, size_t n);
  // Starts the command on the job's bytes; does not wait for it.
  ApiRet EndJob();
  // Collects commands that have ended; with wait, waits for every one.
  void Reap(bool wait = false);
  const std::string& command() const { return command_; }

 private:
  void DropJob();

  std::string command_;
  int spool_ = -1;
  bool failed_ = false;  // a write failed: the job is not printed
  std::vector<pid_t> running_;
};

}  // namespace telmox
