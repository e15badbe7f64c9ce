// SPDX-License-Identifier: MIT
// DosLink: the engine's side of the DOS keyboard link. vdmlink is started with two
// anonymous pipes; while the caller works in a DOS session (a console whose keyboard a
// program reads raw; dosLinkSession names it) the caller's keys go to vdmlink as
// 18-byte requests, and the screen capture asks it for that console's cursor and
// columns. One lock keeps every request, and each query with its reply, together. The
// stop request (session 0) ends vdmlink. Absent where the system serves no DOS sessions
// or vdmlink cannot start; then nothing is ever written.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/doslinkmessage.h"
#include "platform/clock.h"
#include "platform/handle.h"

namespace telmox {

inline constexpr char kDosLinkProgram[] = "VDMLINK.EXE";
inline constexpr char kDosLinkUnavailable[] = "DOS Keyboard emulation not available!";

// The argument block vdmlink starts from: "VDMLINK", NUL, the two handle numbers in
// upper-case hexadecimal, NUL, NUL.
std::string DosLinkArgumentBlock(Handle requestRead, Handle replyWrite);

// What the two queries tell about the DOS session's screen.
struct DosScreenAnswer {
  uint16_t cursorRow = 0;
  uint16_t cursorCol = 0;
  uint16_t columns = 0;
};

class DosLink {
 public:
  // session: dosLinkSession, the first word of every request.
  DosLink(const std::atomic<uint16_t>& session, Clock& clock) : session_(session), clock_(clock) {}
  ~DosLink() { Stop(); }
  DosLink(const DosLink&) = delete;
  DosLink& operator=(const DosLink&) = delete;

  // Makes the pipes and starts the program; false (and nothing left open) when it cannot
  // be started.
  [[nodiscard]] bool Start(const std::string& program = kDosLinkProgram);
  bool running() const { return running_.load(); }
  // vdmlink's process id; 0 when it is not running or has been collected.
  pid_t process() const { return pid_.load(); }
  // A DOS session is being served: the link runs and dosLinkSession names a session.
  bool serving() const { return running_.load() && session_.load() != 0; }

  // Command 0: the key packet goes to vdmlink, which types it on the release packet.
  void DeliverKey(const KeyPacket& key);
  // Commands 1 and 2, both answered before any other request may pass. False when the
  // link is absent or broken (no reply within replyTimeoutMs: it is then given up).
  bool Query(DosScreenAnswer* answer);
  // The stop request, then the pipes close and vdmlink is collected (killed if it has not
  // ended within stopGraceMs). Nothing when the link is absent.
  void Stop();

  uint32_t replyTimeoutMs = 2000;
  uint32_t stopGraceMs = 1000;

 private:
  // Under mu_: the request with the current session word and this command.
  bool WriteRequest(uint16_t command);
  bool ReadReply(DosLinkReply* reply);
  void CloseAll();

  const std::atomic<uint16_t>& session_;
  Clock& clock_;
  std::mutex mu_;  // owned for every request, and across a query and its reply
  DosLinkMessage message_;  // the last request: the key field keeps the last key
  Handle requestWrite_ = kNoHandle;
  Handle replyRead_ = kNoHandle;
  std::atomic<pid_t> pid_{0};
  std::atomic<bool> running_{false};
};

}  // namespace telmox
