// SPDX-License-Identifier: MIT
#include "host/welcomefile.h"

#include "platform/file.h"

namespace telmox {
namespace {

constexpr size_t kBlock = 1024;

}  // namespace

void AppendWithCrLf(std::string_view block, bool* lastWasCr, std::string& out) {
  for (const char c : block) {
    // An LF right after a CR, even one that ended the previous block, gets no extra CR, so "a\nb"
    // becomes "a\r\nb" while "a\r\nb" stays as it is.
    if (c == '\n' && !*lastWasCr) out += '\r';
    out += c;
    *lastWasCr = c == '\r';
  }
}

void SendWelcomeFile(CallerLine& line, const std::string& fileName) {
  if (fileName.empty()) return;
  const std::string path = SearchPath(fileName, "DPATH");
  if (path.empty()) return;
  Handle h = kNoHandle;
  if (Failed(OpenObject(path, Access::Read, Share::DenyNone, OpenAction::OpenExisting, false, &h)))
    return;
  char buf[kBlock];
  bool lastWasCr = false;
  std::string sent;
  for (;;) {
    size_t got = 0;
    if (Failed(Read(h, buf, sizeof buf, &got))) break;
    sent.clear();
    AppendWithCrLf(std::string_view(buf, got), &lastWasCr, sent);
    if (!sent.empty()) line.WriteLineRaw(sent.data(), sent.size());
    // A short read is taken as the end of the file; a file of exactly 1024 bytes takes one more
    // read that returns nothing, and nothing is sent for it.
    if (got < sizeof buf) break;
  }
  (void)Close(h);
}

}  // namespace telmox
