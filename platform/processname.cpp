// SPDX-License-Identifier: MIT
#include "platform/processname.h"

#include "platform/procfile.h"

namespace telmox {

std::string CommandLineText(std::string_view raw, size_t maxLength) {
  // The arguments, the last one's NUL dropped (a program may rewrite its command line
  // and leave several).
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  if (raw.empty()) return {};
  const size_t firstEnd = raw.find('\0');
  const std::string_view first = raw.substr(0, firstEnd);
  const size_t slash = first.rfind('/');
  // "/usr/bin/" alone keeps its name rather than vanishing.
  if (slash != std::string_view::npos && slash + 1 < first.size()) raw.remove_prefix(slash + 1);
  std::string text;
  for (size_t i = 0; i < raw.size() && text.size() < maxLength; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\0') {
      text += ' ';
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // one "?" per UTF-8 character, not per byte
      text += '?';
    }
  }
  return text;
}

std::string ProcessCommandText(pid_t pid, size_t maxLength) {
  if (pid <= 0) return {};
  std::string raw;
  ReadProcFile(pid, "cmdline", &raw);
  std::string text = CommandLineText(raw, maxLength);
  if (!text.empty()) return text;
  std::string comm;
  ReadProcFile(pid, "comm", &comm);
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return CommandLineText(comm, maxLength);
}

}  // namespace telmox
