// SPDX-License-Identifier: MIT
// TaskList: the caller's choice among the machine's sessions, run on the service thread:
// "Return to original session" (the engine's own) and the virtual consoles, in pages of
// 15 on the pop-up canvas; or, with a start title (-g), the automatic switch to the
// console of that title, tried once a second for 31 seconds. Switching brings the
// console to the foreground and makes it the followed console: the caller's picture is
// its screen and the caller's keys are typed into it (TypeKey). A console whose keyboard
// takes no typed keys is not switched to, unless the DOS keyboard link serves it (its
// keyboard is read raw): then the caller's keys go to that link (dosLinkSession).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/keypacket.h"
#include "engine/canvas.h"
#include "engine/inject.h"
#include "engine/screenstack.h"
#include "host/endrequest.h"
#include "platform/clock.h"
#include "platform/vconsole.h"

namespace telmox {

inline constexpr char kTaskListTitle[] = "Telmox Task List";
inline constexpr char kReturnToOriginal[] = "Return to original session";
// What the status screen names as the running program while the own session is shown.
inline constexpr char kOwnProgramText[] = "Telmox";
inline constexpr size_t kTaskListPageSize = 15;

// One page of the list: the items from first + 1 on (item 1 is "Return to original
// session", item k + 2 console k) and the menu's page flags.
struct TaskListPage {
  std::vector<std::string> items;
  uint8_t flags = 0;
};
TaskListPage MakeTaskListPage(const std::vector<ConsoleInfo>& consoles, size_t first);
// The position of the first console answering to wanted (ConsoleMatches), or -1.
int FindConsole(const std::vector<ConsoleInfo>& consoles, const std::string& wanted);

struct TaskListParts {
  PopupCanvas& canvas;
  KeyInjector& injector;
  ScreenStack& screens;             // its base: the own session or the followed console
  std::atomic<uint16_t>& followed;  // the followed console (ScreenFlags::foregroundSession)
  VirtualConsoles& consoles;
  Clock& clock;
  EndRequest& end;
};

class TaskList {
 public:
  // autoSwitchName: the start title (-g), "" for none.
  TaskList(TaskListParts parts, std::string autoSwitchName);

  // Serves one task-list request: the automatic switch while a start title is pending,
  // else the interactive list.
  void Run(std::stop_token stop);
  bool autoSwitchPending() const;
  // The running program for the status screen: the followed console's title while its
  // picture is the base, else "Telmox".
  std::string RunningProgram() const;
  // Types one of the caller's keys into the followed console, in the console's own key
  // sequences; nothing when its keyboard takes no typed keys.
  void TypeKey(const KeyPacket& packet);
  // The DOS keyboard link: dosLinkSession, set to a followed console it serves and to 0
  // otherwise, and whether it can serve console n.
  void UseDosLink(std::atomic<uint16_t>& dosLinkSession, std::function<bool(uint16_t)> serves) {
    dosLinkSession_ = &dosLinkSession;
    servesDos_ = std::move(serves);
  }

  // The automatic switch: the pause between tries and their number.
  uint32_t tryPauseMs = 1000;
  int tries = 31;

 private:
  void Interactive();
  void Automatic(const std::string& name, std::stop_token stop);
  // index 1: the own session; index k + 2: console k of list.
  void Switch(size_t index, const std::vector<ConsoleInfo>& list);
  void CannotSwitch();
  void Follow(uint16_t console, const std::string& title, bool dos = false);

  TaskListParts p_;
  std::atomic<uint16_t>* dosLinkSession_ = nullptr;
  std::function<bool(uint16_t)> servesDos_;
  mutable std::mutex mu_;
  std::string autoSwitch_;
  std::string followedTitle_;
};

}  // namespace telmox
