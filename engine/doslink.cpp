// SPDX-License-Identifier: MIT
#include "engine/doslink.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "engine/child.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace telmox {
namespace {

// The handle number in upper-case hexadecimal with no prefix, so handle 10 becomes "A". Sixteen
// bytes hold every digit of an unsigned value plus the NUL.
std::string HandleText(Handle h) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(h));
  return text;
}

// Closes only a real handle and then always leaves kNoHandle, so a second call, or a call on an
// end never opened, does nothing more.
void CloseHandle(Handle& h) {
  if (h != kNoHandle) (void)Close(h);
  h = kNoHandle;
}

}  // namespace

// vdmlink reads its requests from requestRead and writes its replies to replyWrite; these are the
// handles it inherits.
std::string DosLinkArgumentBlock(Handle requestRead, Handle replyWrite) {
  return BuildArgumentBlock("VDMLINK", {HandleText(requestRead), HandleText(replyWrite)});
}

// Under mu_ so a second caller cannot start a second vdmlink; when one already runs this returns
// true at once. The engine keeps requestWrite_ and replyRead_, and vdmlink inherits the other two
// ends.
bool DosLink::Start(const std::string& program) {
  std::lock_guard<std::mutex> l(mu_);
  if (running_.load()) return true;
  Handle requestRead = kNoHandle, replyWrite = kNoHandle;
  if (Failed(MakePipePair(&requestRead, &requestWrite_, false))) return false;
  // When the second pipe fails, both ends of the first one close: requestRead here and
  // requestWrite_ in CloseAll. CloseAll skips replyRead_ because it is still kNoHandle.
  if (Failed(MakePipePair(&replyRead_, &replyWrite, false))) {
    CloseHandle(requestRead);
    CloseAll();
    return false;
  }
  SpawnOptions options;
  options.inheritFds = {requestRead, replyWrite};
  pid_t pid = 0;
  const ApiRet r = ExecAsync(program, ArgBlockToArgv(DosLinkArgumentBlock(requestRead, replyWrite)),
                             &pid, options);
  // vdmlink's ends are its own: with them closed here, a vdmlink that has gone shows as a
  // broken pipe instead of a reply that never comes.
  CloseHandle(requestRead);
  CloseHandle(replyWrite);
  // The spawn failed: the engine's own ends close as well, so nothing stays open, as Start
  // promises.
  if (Failed(r)) {
    CloseAll();
    return false;
  }
  pid_.store(pid);
  // Cleared so that a new run does not carry the key field of an earlier run's last request.
  // running_ is set last, after the pid.
  message_ = DosLinkMessage{};
  running_.store(true);
  return true;
}

// The session word is read again for each request, so a change of dosLinkSession takes effect with
// the next one. A failed or short write gives up the link, so later calls return early. The pipes
// stay open until Stop.
bool DosLink::WriteRequest(uint16_t command) {
  message_.session = session_.load();
  message_.command = command;
  size_t written = 0;
  if (Failed(Write(requestWrite_, &message_, sizeof message_, &written)) ||
      written != sizeof message_) {
    running_.store(false);
    return false;
  }
  return true;
}

// A reply may arrive in pieces. The whole wait is bounded by replyTimeoutMs from the start, and
// each poll gets only what is left: after 1500 of 2000 ms, poll waits at most 500.
bool DosLink::ReadReply(DosLinkReply* reply) {
  auto* bytes = reinterpret_cast<uint8_t*>(reply);
  size_t have = 0;
  const uint32_t start = clock_.Millis();
  while (have < sizeof *reply) {
    const uint32_t spent = clock_.Millis() - start;
    if (spent >= replyTimeoutMs) break;
    pollfd fd{replyRead_, POLLIN, 0};
    const int r = ::poll(&fd, 1, static_cast<int>(replyTimeoutMs - spent));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    size_t got = 0;
    // A read of 0 bytes is end of file: vdmlink has closed its write end.
    if (Failed(Read(replyRead_, bytes + have, sizeof *reply - have, &got)) || got == 0) break;
    have += got;
  }
  if (have == sizeof *reply) return true;
  // No answer: vdmlink has gone or hangs; the link is given up, so the screen thread
  // never waits on it again.
  running_.store(false);
  return false;
}

// The key goes into message_ and stays there. A failed write is ignored here because WriteRequest
// has already given up the link.
void DosLink::DeliverKey(const KeyPacket& key) {
  std::lock_guard<std::mutex> l(mu_);
  if (!running_.load()) return;
  message_.key = key;
  (void)WriteRequest(kDosDeliverKey);
}

// Both exchanges run under one hold of mu_, so no key request can come between a query and its
// reply. On failure answer is left as it was.
bool DosLink::Query(DosScreenAnswer* answer) {
  std::lock_guard<std::mutex> l(mu_);
  if (!running_.load()) return false;
  DosLinkReply cursor, mode;
  if (!WriteRequest(kDosCursorQuery) || !ReadReply(&cursor)) return false;
  if (!WriteRequest(kDosModeQuery) || !ReadReply(&mode)) return false;
  // The cursor reply gives row then column; only the second word of the mode reply is used, as the
  // column count.
  answer->cursorRow = cursor.first;
  answer->cursorCol = cursor.second;
  answer->columns = mode.second;
  return true;
}

// pid 0 means the link never started or was already collected, so the destructor's Stop after an
// explicit Stop does nothing.
void DosLink::Stop() {
  std::lock_guard<std::mutex> l(mu_);
  const pid_t pid = pid_.load();
  if (pid == 0) return;
  if (running_.load()) {
    // Session 0 ends vdmlink once it has carried the request out; a query's reply to it
    // is not read.
    message_.session = 0;
    size_t written = 0;
    (void)Write(requestWrite_, &message_, sizeof message_, &written);
  }
  running_.store(false);
  // The pipes close even when the stop request could not be written, so a vdmlink still reading
  // sees end of file.
  CloseAll();
  ExecResult result;
  const uint32_t start = clock_.Millis();
  // Checks every 5 ms without blocking. Once stopGraceMs has passed, the process tree is killed
  // and then waited for with blocking.
  while (WaitChild(pid, false, &result) == ApiRet::ChildNotComplete) {
    if (clock_.Millis() - start >= stopGraceMs) {
      (void)KillProcessTree(pid);
      (void)WaitChild(pid, true, &result);
      break;
    }
    clock_.Sleep(5);
  }
  pid_.store(0);
}

void DosLink::CloseAll() {
  CloseHandle(requestWrite_);
  CloseHandle(replyRead_);
}

}  // namespace telmox
