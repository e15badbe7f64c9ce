// SPDX-License-Identifier: MIT
#include "engine/tasklist.h"

#include <optional>

#include "platform/linuxkeys.h"

namespace telmox {

// Builds the paged task list and carries out the chosen switch. Item 1 is the engine's own session
// and item k + 2 is console k. Run chooses the automatic switch by title or the interactive menu.
// Both end in Switch, which probes the console and activates it before Follow records it. Follow
// sets the followed number, the optional DOS link number and the screen stack's base together. mu_
// guards only the pending start title and the followed title, which other threads read.
TaskListPage MakeTaskListPage(const std::vector<ConsoleInfo>& consoles, size_t first) {
  TaskListPage page;
  const size_t entries = consoles.size();
  const size_t total = entries + 1;
  // With 20 consoles and first 15, items 16 to 21 are shown, which are consoles 14 to 19.
  for (size_t item = first + 1; item <= total && item <= first + kTaskListPageSize; ++item)
    page.items.push_back(item == 1 ? std::string(kReturnToOriginal) : consoles[item - 2].title);
  if (first > 0) page.flags |= kMenuAllowPrevious;
  // With 20 consoles, first 0 allows a next page (15 <= 20) and first 15 does not. With exactly 15
  // consoles a second page holds only console 14.
  if (first + kTaskListPageSize <= entries) page.flags |= kMenuAllowNext;
  return page;
}

int FindConsole(const std::vector<ConsoleInfo>& consoles, const std::string& wanted) {
  for (size_t i = 0; i < consoles.size(); ++i)
    if (ConsoleMatches(consoles[i], wanted)) return static_cast<int>(i);
  return -1;
}

TaskList::TaskList(TaskListParts parts, std::string autoSwitchName)
    : p_(parts), autoSwitch_(std::move(autoSwitchName)) {}

bool TaskList::autoSwitchPending() const {
  std::lock_guard<std::mutex> l(mu_);
  return !autoSwitch_.empty();
}

std::string TaskList::RunningProgram() const {
  std::lock_guard<std::mutex> l(mu_);
  // The title counts only while the base is the physical screen; otherwise the own program's name
  // is reported.
  if (p_.screens.base() != ScreenPhysical || followedTitle_.empty()) return kOwnProgramText;
  return followedTitle_;
}

void TaskList::Run(std::stop_token stop) {
  std::string name;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The name is copied under the lock so the long automatic switch runs without holding mu_.
    name = autoSwitch_;
  }
  if (!name.empty())
    Automatic(name, stop);
  else
    Interactive();
}

void TaskList::Interactive() {
  // Every page and the chosen index refer to this one snapshot, so a console that appears later is
  // offered only on the next Run.
  const std::vector<ConsoleInfo> list = p_.consoles.List();
  size_t first = 0;
  for (;;) {
    p_.canvas.SetPopupColour(ColourText);
    p_.canvas.Clear();
    TaskListPage page = MakeTaskListPage(list, first);
    MenuBox menu(p_.canvas, kTaskListTitle, 5, 3, page.flags, std::move(page.items));
    menu.Draw();
    std::optional<uint16_t> result;
    while (!result) {
      uint8_t c = 0;
      (void)p_.injector.ReadPopupKey(&c, false);
      // A stopped injector is treated as a cancel so the key loop cannot wait forever.
      result = p_.injector.stopped() ? std::optional<uint16_t>(kMenuCancelled) : menu.Key(c);
    }
    if (*result == kMenuNextPage) {
      first += kTaskListPageSize;
    } else if (*result == kMenuPreviousPage) {
      first -= kTaskListPageSize;
    } else if (*result == kMenuCancelled) {
      // A followed console that has gone leaves nothing to go back to but the session.
      if (!p_.injector.stopped() && p_.screens.base() == ScreenPhysical &&
          p_.consoles.Active() != p_.followed.load())
        Follow(0, "");
      return;
    } else {
      // The menu's result is added to first to give the item number that Switch expects.
      Switch(first + *result, list);
      return;
    }
  }
}

void TaskList::Automatic(const std::string& name, std::stop_token stop) {
  p_.canvas.SetPopupColour(ColourText);
  p_.canvas.Clear();
  p_.canvas.WriteString("Trying to switch to session " + name);
  p_.canvas.NewLine();
  for (int tried = 1;; ++tried) {
    const std::vector<ConsoleInfo> list = p_.consoles.List();
    const int at = FindConsole(list, name);
    if (at >= 0) {
      {
        std::lock_guard<std::mutex> l(mu_);
        autoSwitch_.clear();
      }
      // Add 2 because item 1 is the own session. Position 0 becomes item 2.
      Switch(static_cast<size_t>(at) + 2, list);
      return;
    }
    // Stopping returns without clearing autoSwitch_, so autoSwitchPending stays true. With 31
    // tries there are 31 lookups, each followed by a pause and a dot.
    if (!p_.clock.SleepUnlessStopped(tryPauseMs, stop) || p_.injector.stopped()) return;
    p_.canvas.WriteChar('.');
    if (tried >= tries) break;
  }
  p_.canvas.NewLine();
  p_.canvas.WriteString("Failed!  Terminating...");
  p_.canvas.NewLine();
  {
    std::lock_guard<std::mutex> l(mu_);
    autoSwitch_.clear();
  }
  // The screen is held so the failure message stays visible while the end request is raised.
  p_.screens.HoldForEnd();
  p_.end.Request();
}

void TaskList::Follow(uint16_t console, const std::string& title, bool dos) {
  {
    std::lock_guard<std::mutex> l(mu_);
    followedTitle_ = title;
  }
  // The DOS link is told the console only when its keys go through the link, and 0 otherwise.
  if (dosLinkSession_ != nullptr) dosLinkSession_->store(dos ? console : 0);
  if (console == 0) {
    // Back to the own session; the foreground stays as it is.
    const uint16_t active = p_.consoles.Active();
    // The console active now is recorded as followed before the console is released and the base
    // returns to the own session.
    p_.followed.store(active);
    p_.consoles.Release();
    p_.screens.SetBase(ScreenLogical);
    return;
  }
  p_.followed.store(console);
  p_.screens.SetBase(ScreenPhysical);
}

void TaskList::Switch(size_t index, const std::vector<ConsoleInfo>& list) {
  // Index 0 and anything past the last console are ignored.
  if (index < 1 || index > list.size() + 1) return;
  if (index == 1) return Follow(0, "");
  const ConsoleInfo& entry = list[index - 2];
  // Only a console whose screen can be read and whose keyboard takes typed keys, or is
  // read raw by a program the DOS link can type into, can be followed; any other is not
  // brought to the foreground for nothing.
  ConsoleKeyboard keyboard;
  // Two bytes are enough to test that the console's screen can be read.
  std::vector<uint8_t> probe(2);
  size_t length = 0;
  ConsoleGeometry geometry;
  const bool takesKeys =
      !Failed(p_.consoles.Keyboard(entry.number, &keyboard)) && keyboard.takesKeys;
  // servesDos_ is asked only when the keyboard refused typed keys and a DOS link was installed.
  const bool dos = !takesKeys && servesDos_ && servesDos_(entry.number);
  if ((!takesKeys && !dos) ||
      Failed(p_.consoles.ReadScreen(entry.number, probe.data(), probe.size(), &length, &geometry,
                                    true))) {
    CannotSwitch();
    return;
  }
  // Activation comes before Follow, so a failed activation leaves the followed console and the
  // base as they were.
  if (Failed(p_.consoles.Activate(entry.number))) return;  // the switch failed: nothing changes
  Follow(entry.number, entry.title, dos);
}

void TaskList::CannotSwitch() {
  // The list first returns to the own session, then shows the message and waits for one key.
  Follow(0, "");
  p_.canvas.GotoXY(1, 20);
  p_.canvas.WriteString("Can not switch to selected session!");
  p_.canvas.NewLine();
  p_.canvas.WriteString("Press any key to continue...");
  uint8_t c = 0;
  (void)p_.injector.ReadPopupKey(&c, false);
}

void TaskList::TypeKey(const KeyPacket& packet) {
  const uint16_t n = p_.followed.load();
  // 0 means no console is followed, so the key is dropped.
  if (n == 0) return;
  ConsoleKeyboard keyboard;
  if (Failed(p_.consoles.Keyboard(n, &keyboard)) || !keyboard.takesKeys) return;
  // The key is encoded for the console's current keyboard modes. An empty result means there is no
  // sequence to type.
  const std::string bytes = EncodeLinuxKey(packet, keyboard.modes);
  if (!bytes.empty()) (void)p_.consoles.Type(n, bytes);
}

}  // namespace telmox
