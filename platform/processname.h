// SPDX-License-Identifier: MIT
// How a process is named to the caller (the status screen's running program): its
// command line as ps shows it, the program's file name without its folder followed by
// the arguments.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace telmox {

// The text of a raw command line (/proc/<pid>/cmdline: arguments each ended by a NUL):
// the first argument without its folder, then the others, separated by blanks; a
// character that is not printable ASCII (a control character, each UTF-8 character) as
// "?"; at most maxLength characters. Empty when raw holds no argument. Pure.
std::string CommandLineText(std::string_view raw, size_t maxLength);

// The text of pid's command line, or its short name (/proc/<pid>/comm) when the command
// line is empty (a zombie, a kernel thread); empty when neither can be read.
std::string ProcessCommandText(pid_t pid, size_t maxLength);

}  // namespace telmox
