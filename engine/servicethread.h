// SPDX-License-Identifier: MIT
// ServiceThread: waits for a request from the ServiceQueue, then serves it on a pop-up
// screen with the caller's keys diverted to it: the service menu, file transfer in both
// directions, and the dispatch to chat and the task list (engine/chat.h, engine/tasklist.h).
// A transfer acts for the session's foreground program: names are taken relative to its
// current folder and files are read and written with its user and groups, never
// relative to the engine's folder or with the engine's rights. The operator's terminal
// shows the progress, the caller gets the outcome, the event log an entry per file.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/canvas.h"
#include "engine/inject.h"
#include "engine/link.h"
#include "engine/params.h"
#include "engine/screenstack.h"
#include "engine/servicequeue.h"
#include "platform/foreground.h"
#include "platform/kbdmonitor.h"
#include "transfer/protocol.h"

namespace telmox {

struct ServiceFunctions {
  std::function<void()> chat;
  std::function<void()> taskList;
  // An automatic switch by start title waits for the task list (requests are served
  // then also without task switching); unset: the start title of the settings says so.
  std::function<bool()> autoSwitchPending;
  // Whether there is an operator to chat with (the menu offers chat then); unset: yes.
  std::function<bool()> chatAvailable;
  // The process a transfer acts for (the session's foreground program); unset or 0: none,
  // and no file is transferred.
  std::function<pid_t()> foregroundProgram;
  // Writes one event-log entry (the text starts with its kind, " " or "!"); unset: none.
  std::function<void(std::string_view)> logEvent;
};

// The waits of the transfer screens; tests shorten them.
struct ServiceTimings {
  // How long a message or a transfer's outcome stays up unless a key is typed first.
  uint32_t messageMs = 5000;
  // Between drawing the transfer's prompt and taking the link: the time the screen
  // thread has to send it.
  uint32_t promptSettleMs = 300;
  // After a transfer, what the caller's side still sends (retries, cancels, a last
  // answer) is dropped until the line has been quiet this long (at most six times it).
  uint32_t leftoverQuietMs = 500;
};

// What the service thread works with.
struct ServiceParts {
  ServiceQueue& queue;
  PopupCanvas& canvas;
  ScreenStack& screens;
  KeyInjector& injector;
  RemoteLink& link;
  const std::atomic<bool>& allowTaskSwitch;
  const SessionParams& params;
  ServiceFunctions functions;
  // The operator's terminal, where a transfer's progress is shown; null: none.
  OperatorScreen* operatorScreen = nullptr;
  ServiceTimings timings{};
};

class ServiceThread {
 public:
  explicit ServiceThread(ServiceParts parts) : p_(std::move(parts)) {}

  // Waits for one request and serves it; returns at once when stop is requested.
  void ServeOne(std::stop_token stop);
  // The thread body.
  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) ServeOne(stop);
  }

  void SendFiles(std::stop_token stop);
  void ReceiveFiles(std::stop_token stop);

 private:
  uint16_t TransferFlags() const;
  // Reads and drops what arrives on the link until it has been quiet for quietMs.
  static void DropLeftovers(RemoteLink& link, uint32_t quietMs, std::stop_token stop);
  // Shows a box of lines until a key is typed or timings.messageMs have passed.
  void ShowMessage(const std::string& title, const std::vector<std::string>& lines);
  // The foreground program's folder and identity, read once when a transfer is asked
  // for (a process number may be reused later), then the name the caller types in the box
  // titled title, with that folder noted under it (*typed may be empty). Without a folder
  // a message and false.
  bool AskInForegroundFolder(const std::string& title, ProcessIdentity* identity,
                             std::string* folder, std::string* typed);
  // Draws the prompt, takes the whole link, runs transfer with the operator's progress
  // display and the file reports, logs each file, and shows the caller the outcome.
  template <typename Transfer>
  void RunTransfer(std::stop_token stop, bool sending, const ProcessIdentity& identity,
                   const std::string& title, const std::string& prompt, Transfer transfer);
  ServiceParts p_;
};

// "dir" -> "dir/" unless it already ends in a separator or ":"; empty stays empty.
std::string ReceiveDirectory(const std::string& typed);

// A typed name taken relative to folder (an absolute one stays as it is); "\" reads as
// "/". An empty entry is the folder itself.
std::string ResolveInFolder(const std::string& folder, const std::string& typed);

// The line under a transfer's input box that names the folder, at most width characters
// (a long folder keeps its end).
std::string FolderNote(const std::string& folder, size_t width);

// The event-log text of one file: " Sent file <path>, <n> bytes: ok", a failure with
// "!" first and the reason instead of "ok".
std::string TransferLogText(bool sending, const FileOutcome& file);

// The outcome shown to the caller after a transfer: a line per file (the last ones when
// there are more than fit), a total (files that went through, bytes, failed files), and
// the transfer's end when it failed; each line at most width characters.
std::vector<std::string> TransferSummary(bool sending, const std::vector<FileOutcome>& files,
                                         uint16_t result, size_t width);

}  // namespace telmox
