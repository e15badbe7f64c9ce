// SPDX-License-Identifier: MIT
// The task list in-process, on scripted consoles and a manual clock: its pages, the
// switch to a console (picture and keys follow it) and back, the consoles it does not
// switch to, the automatic switch by start title with its tries and the failure that
// ends the session, and the physical screen over the consoles.
#include "engine/tasklist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/screen_physical.h"
#include "engine/servicethread.h"
#include "tests/fakes/fake_consoles.h"
#include "tests/fakes/fake_link.h"
#include "tests/fakes/manual_clock.h"

using namespace telmox;
using telmox::testing::FakeConsoles;
using telmox::testing::FakeLink;
using telmox::testing::ManualClock;

namespace {

// Console numbers start at 2 and each title is tty plus its number, so Consoles(3) gives tty2,
// tty3 and tty4.
std::vector<ConsoleInfo> Consoles(int count) {
  std::vector<ConsoleInfo> list;
  for (int i = 0; i < count; ++i)
    list.push_back(ConsoleInfo{static_cast<uint16_t>(i + 2), "tty" + std::to_string(i + 2)});
  return list;
}

// A page lists the own session first and then the consoles, fifteen entries at a time, and first
// indexes that combined list. With 31 consoles there are 32 entries: first 15 starts at tty16, and
// first 30 leaves tty31 and tty32 for page three. 15 consoles make 16 entries, so a second page is
// flagged.
TEST(TaskListPages, FifteenItemsAPageWithTheirPageFlags) {
  struct Row {
    const char* name;
    int consoles;
    size_t first;
    size_t items;
    uint8_t flags;
    const char* firstItem;
  };
  const std::vector<Row> rows = {
      {"no consoles: the own session only", 0, 0, 1, 0, kReturnToOriginal},
      {"one page", 5, 0, 6, 0, kReturnToOriginal},
      {"14 consoles fill one page", 14, 0, 15, 0, kReturnToOriginal},
      {"15 consoles need a second page", 15, 0, 15, kMenuAllowNext, kReturnToOriginal},
      {"31 consoles, page one", 31, 0, 15, kMenuAllowNext, kReturnToOriginal},
      {"31 consoles, page two", 31, 15, 15, kMenuAllowPrevious | kMenuAllowNext, "tty16"},
      {"31 consoles, page three", 31, 30, 2, kMenuAllowPrevious, "tty31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TaskListPage page = MakeTaskListPage(Consoles(row.consoles), row.first);
    EXPECT_EQ(page.items.size(), row.items);
    EXPECT_EQ(page.flags, row.flags);
    // Asserted before items[0] is read, so an empty page fails the row instead of indexing past
    // the end.
    ASSERT_FALSE(page.items.empty());
    EXPECT_EQ(page.items[0], row.firstItem);
  }
}

// The rows show the wanted text matches a whole title or the tty name before the colon,
// case-sensitively, while a program name alone matches nothing; the result is the list index or
// -1.
TEST(TaskListPages, TheAutomaticSwitchTakesTheFirstConsoleOfTheTitle) {
  const std::vector<ConsoleInfo> list = {
      {3, "tty3: bash"}, {5, "tty5: htop"}, {6, "tty6: htop"}, {7, "tty7"}};
  struct Row {
    const char* wanted;
    int at;
  };
  for (const Row& row : std::vector<Row>{{"tty5: htop", 1},
                                         {"tty6", 2},
                                         {"tty7", 3},
                                         {"tty3: BASH", -1},
                                         {"htop", -1},
                                         {"tty9", -1}}) {
    SCOPED_TRACE(row.wanted);
    EXPECT_EQ(FindConsole(list, row.wanted), row.at);
  }
}

KeyPacket Key(uint8_t c) {
  KeyPacket k;
  k.charCode = c;
  k.keyStatus = kKeyStatusFinal;
  return k;
}
KeyPacket ExtendedKey(uint8_t scan) {
  KeyPacket k;
  k.scanCode = scan;
  k.keyStatus = kKeyStatusExtended;
  return k;
}

// The service thread with the task list on scripted consoles, wired as the session does:
// the caller's keys go to the followed console while its picture is the base.
struct Rig {
  explicit Rig(const std::string& autoSwitch = "") : link(clock) {
    // Console 1 starts in the foreground; the tests expect it to stay there when nothing is
    // switched.
    consoles.SetActive(1);
    // The automatic switch's screen as last drawn (the canvas is put back afterwards).
    canvas.SetOnChange([this] {
      // Runs on every canvas change, on the service thread. Only a screen whose row 1 begins with
      // Trying is copied, so the last automatic-switch screen survives after the canvas is put
      // back; seenMu guards the copy against Trying().
      if (canvas.RowText(1).rfind("Trying", 0) != 0) return;
      std::lock_guard<std::mutex> l(seenMu);
      for (int r = 0; r < 3; ++r) trying[r] = canvas.RowText(r + 1);
    });
    // autoSwitch is the start title to switch to on its own; empty means none.
    taskList = std::make_unique<TaskList>(
        TaskListParts{canvas, injector, screens, flags.foregroundSession, consoles, clock, end},
        autoSwitch);
    ServiceFunctions f;
    // The service thread runs the task list under the rig's stop token and asks whether an
    // automatic switch is waiting; ATitleNeverFoundEndsTheSessionAfterThirtyOneTries shows that
    // switch is served even with task switching off.
    f.taskList = [this] { taskList->Run(stop.get_token()); };
    f.autoSwitchPending = [this] { return taskList->autoSwitchPending(); };
    service = std::make_unique<ServiceThread>(
        ServiceParts{queue, canvas, screens, injector, link, allow, params, f});
    // The same stop token lets a wait for keys in the injector end when the rig is torn down.
    injector.SetStop(stop.get_token());
    thread = std::jthread([this](std::stop_token st) { service->Run(st); });
  }
  // Stops the task list and injector waits, then the service thread. thread is the last member, so
  // it is joined before service and taskList are destroyed.
  ~Rig() {
    stop.request_stop();
    thread.request_stop();
  }
  // Each byte goes in as the caller's key (fromLocal false), so the sink below routes it by the
  // base screen.
  void Type(const std::string& keys) {
    for (char c : keys) {
      const KeyPacket k = Key(static_cast<uint8_t>(c));
      injector.Inject(k, sizeof k, false);
    }
  }
  void TypeExtended(uint8_t scan) {
    const KeyPacket k = ExtendedKey(scan);
    injector.Inject(k, sizeof k, false);
  }
  // Polls (real time, bounded) until cond holds.
  template <typename Cond>
  static bool Eventually(Cond cond) {
    for (int i = 0; i < 5000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  }
  bool Shows(const std::string& text) {
    for (int r = 1; r <= PopupCanvas::kRows; ++r)
      if (canvas.RowText(r).find(text) != std::string::npos) return true;
    return false;
  }
  // A request is finished once the popup is gone and nothing is queued.
  bool Done() {
    return Eventually([this] { return !injector.popupInstalled() && !queue.pending(); });
  }

  std::string Trying(int row) {
    std::lock_guard<std::mutex> l(seenMu);
    return trying[row - 1];
  }

  ManualClock clock;
  FakeLink link;
  FakeConsoles consoles;
  std::mutex seenMu;
  std::string trying[3];
  PopupCanvas canvas;
  ScreenFlags flags;
  // Initialised from flags and canvas, which are declared above it and so built first.
  ScreenStack screens{flags, canvas};
  // Holds the number of a console served through the DOS link, 0 when none.
  std::atomic<uint16_t> dosLink{0};
  std::vector<KeyPacket> sessionKeys;
  // The caller's keys go to the followed console through TypeKey while the physical screen is the
  // base; local keys, and any key while the session is shown, land in sessionKeys. taskList is
  // read at each key, so it is created in the constructor before the thread starts.
  KeyInjector injector{dosLink, [this](const KeyPacket& k, bool fromLocal) {
                         if (!fromLocal && screens.base() == ScreenPhysical)
                           taskList->TypeKey(k);
                         else
                           sessionKeys.push_back(k);
                       }};
  ServiceQueue queue;
  std::atomic<bool> allow{true};
  SessionParams params;
  EndRequest end;
  std::stop_source stop;
  std::unique_ptr<TaskList> taskList;
  std::unique_ptr<ServiceThread> service;
  std::jthread thread;
};

TEST(TaskList, SwitchesToAConsoleWhosePictureAndKeysThenFollowItAndBack) {
  Rig rig;
  rig.consoles.Add(3, "tty3: bash");
  rig.consoles.Add(5, "tty5: htop");
  rig.queue.Post(RequestTaskList);
  // Items are lettered from A for the own session, so tty5, the second console, is C.
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("C - tty5: htop"); }));
  EXPECT_EQ(rig.canvas.RowText(1).substr(0, 16), kTaskListTitle);
  EXPECT_TRUE(rig.Shows("A - Return to original session"));
  EXPECT_TRUE(rig.Shows("B - tty3: bash"));
  rig.Type("c\r");
  ASSERT_TRUE(rig.Done());
  EXPECT_EQ(rig.consoles.Active(), 5);
  // Switching makes console 5 active at the machine, records it as the foreground and puts the
  // physical screen under the popups.
  EXPECT_EQ(rig.flags.foregroundSession.load(), 5);
  EXPECT_EQ(rig.screens.base(), ScreenPhysical);
  EXPECT_EQ(rig.flags.screenMode.load(), ScreenPhysical);
  EXPECT_EQ(rig.taskList->RunningProgram(), "tty5: htop");

  // The caller's keys now reach the console, as its keyboard sends them.
  rig.Type("ls\r");
  rig.TypeExtended(0x3B);  // F1
  // Typed characters arrive unchanged and F1 arrives as the escape sequence the console expects;
  // none of it reaches the session.
  EXPECT_EQ(rig.consoles.Typed(5), "ls\r\x1b[[A");
  EXPECT_TRUE(rig.sessionKeys.empty());

  // "Return to original session": picture and keys back, the foreground left alone.
  rig.queue.Post(RequestTaskList);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - Return to original session"); }));
  rig.Type("a\r");
  ASSERT_TRUE(rig.Done());
  // Returning leaves console 5 active at the machine and releases the followed console once.
  EXPECT_EQ(rig.consoles.Active(), 5);
  EXPECT_EQ(rig.screens.base(), ScreenLogical);
  EXPECT_EQ(rig.flags.screenMode.load(), ScreenLogical);
  EXPECT_EQ(rig.taskList->RunningProgram(), kOwnProgramText);
  EXPECT_EQ(rig.consoles.releases(), 1);
  // Keys reach the session again and the console's input stops growing.
  rig.Type("x");
  EXPECT_EQ(rig.sessionKeys.size(), 1u);
  EXPECT_EQ(rig.consoles.Typed(5), "ls\r\x1b[[A");
}

TEST(TaskList, PagesThroughThirtyOneConsoles) {
  Rig rig;
  // tty2 to tty32: 31 consoles, 32 entries, three pages.
  for (uint16_t n = 2; n <= 32; ++n) rig.consoles.Add(n, "tty" + std::to_string(n));
  rig.queue.Post(RequestTaskList);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("O - tty15"); }));
  EXPECT_FALSE(rig.Shows("tty16"));
  // Down to the last item of page one, and once more: page two.
  for (int i = 0; i < 15; ++i) rig.TypeExtended(0x50);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - tty16"); }));
  EXPECT_FALSE(rig.Shows("Return to original session"));
  rig.TypeExtended(0x51);  // PageDown: page three
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - tty31") && rig.Shows("B - tty32"); }));
  rig.TypeExtended(0x49);  // PageUp: page two again
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - tty16"); }));
  rig.TypeExtended(0x48);  // Up on its first item: page one
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - Return to original session"); }));
  rig.Type("\x1b");
  ASSERT_TRUE(rig.Done());
  // Esc closes the list without activating anything.
  EXPECT_EQ(rig.consoles.activations(), 0);
  EXPECT_EQ(rig.screens.base(), ScreenLogical);
}

TEST(TaskList, ConsolesThatCannotBeFollowedAreNotSwitchedTo) {
  struct Row {
    const char* name;
    // takesKeys false models a program reading the keyboard raw, readable false a screen that
    // cannot be read, activationFails a switch the consoles refuse.
    bool takesKeys, readable, activationFails;
    bool message;
  };
  for (const Row& row : std::vector<Row>{{"raw keyboard", false, true, false, true},
                                         {"screen cannot be read", true, false, false, true},
                                         {"the switch fails", true, true, true, false}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.consoles.Add(4, "tty4: X", "", row.takesKeys);
    rig.consoles.SetReadable(4, row.readable);
    rig.consoles.FailActivation(row.activationFails);
    rig.queue.Post(RequestTaskList);
    ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("B - tty4: X"); }));
    rig.Type("b\r");
    // The first two cases are refused before switching and show a message that waits for a key; a
    // failed switch returns without one.
    if (row.message) {
      ASSERT_TRUE(Rig::Eventually([&] {
        return rig.canvas.RowText(20).substr(0, 35) == "Can not switch to selected session!" &&
               rig.canvas.RowText(21).substr(0, 28) == "Press any key to continue...";
      }));
      EXPECT_TRUE(rig.injector.popupInstalled());  // waits for the key
      rig.Type(" ");
    }
    ASSERT_TRUE(rig.Done());
    // Whichever way it fails, nothing is activated and the own session stays the base.
    EXPECT_EQ(rig.consoles.activations(), 0);
    EXPECT_EQ(rig.consoles.Active(), 1);
    EXPECT_EQ(rig.screens.base(), ScreenLogical);
    EXPECT_EQ(rig.taskList->RunningProgram(), kOwnProgramText);
  }
}

TEST(TaskList, EscapeWhileTheFollowedConsoleIsGoneShowsTheSession) {
  Rig rig;
  rig.consoles.Add(3, "tty3: bash");
  rig.queue.Post(RequestTaskList);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("B - tty3: bash"); }));
  rig.Type("b\r");
  ASSERT_TRUE(rig.Done());
  ASSERT_EQ(rig.screens.base(), ScreenPhysical);
  // Still in the foreground: Esc leaves everything as it is.
  rig.queue.Post(RequestTaskList);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("B - tty3: bash"); }));
  rig.Type("\x1b");
  ASSERT_TRUE(rig.Done());
  EXPECT_EQ(rig.screens.base(), ScreenPhysical);
  // Switched away at the machine: Esc goes back to the session.
  rig.consoles.SetActive(1);
  rig.queue.Post(RequestTaskList);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("B - tty3: bash"); }));
  rig.Type("\x1b");
  ASSERT_TRUE(rig.Done());
  EXPECT_EQ(rig.screens.base(), ScreenLogical);
}

TEST(TaskList, WithoutAccessToTheConsolesOnlyTheOwnSessionIsListed) {
  Rig rig;
  // Active console 0: the foreground cannot be read, so no console is listed.
  rig.consoles.SetActive(0);  // nothing can be known
  rig.queue.Post(RequestTaskList);
  ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - Return to original session"); }));
  EXPECT_FALSE(rig.Shows("B - "));
  rig.Type("\r");
  ASSERT_TRUE(rig.Done());
  EXPECT_EQ(rig.screens.base(), ScreenLogical);
  // The physical screen then never matches a followed console: the session is lost, and
  // the task list comes, rather than an empty picture.
  ConsolePhysicalScreen physical(rig.consoles, rig.flags.foregroundSession);
  EXPECT_EQ(physical.ForegroundSession(), kNoForeground);
  EXPECT_NE(physical.ForegroundSession(), rig.flags.foregroundSession.load());
}

TEST(TaskListAutomatic, AConsoleAppearingAfterTenSecondsIsSwitchedToAfterTheDots) {
  Rig rig("tty7");
  std::string dotsBefore;
  rig.clock.OnSleep([&](uint32_t) {
    // Each task-list sleep goes through the manual clock. At the tenth, nine dots are on screen;
    // adding console 7 then lets the next try find it, and the screen ends with ten dots.
    if (rig.clock.Sleeps().size() == 10) {
      dotsBefore = rig.Trying(2);
      rig.consoles.Add(7, "tty7: top", "top picture");
    }
  });
  EXPECT_TRUE(rig.taskList->autoSwitchPending());
  rig.queue.Post(RequestTaskList);
  // No key is typed: the automatic switch runs and closes the popup by itself.
  ASSERT_TRUE(rig.Done());
  EXPECT_EQ(rig.Trying(1).substr(0, 32), "Trying to switch to session tty7");
  EXPECT_EQ(rig.Trying(2).substr(0, 11), std::string(10, '.') + " ");
  EXPECT_EQ(dotsBefore.substr(0, 10), std::string(9, '.') + " ");
  // Ten one-second waits, with no real time spent.
  EXPECT_EQ(rig.clock.Sleeps(), std::vector<uint32_t>(10, 1000));
  EXPECT_FALSE(rig.taskList->autoSwitchPending());
  EXPECT_EQ(rig.consoles.Active(), 7);
  EXPECT_EQ(rig.screens.base(), ScreenPhysical);
  EXPECT_EQ(rig.taskList->RunningProgram(), "tty7: top");
  EXPECT_FALSE(rig.end.Requested());
}

TEST(TaskListAutomatic, ATitleNeverFoundEndsTheSessionAfterThirtyOneTries) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "task switching allowed" : "no task switching");
    Rig rig("tty9: vi");
    // Requests are otherwise dropped when switching is not allowed; a pending automatic switch is
    // served anyway.
    rig.allow = allow;  // the automatic switch is served either way
    // Only tty9: bash exists, and a full title must match exactly, so tty9: vi is never found.
    rig.consoles.Add(9, "tty9: bash");
    rig.queue.Post(RequestTaskList);
    ASSERT_TRUE(rig.Done());
    EXPECT_TRUE(rig.end.Requested());
    // 31 tries a second apart, one dot each, then the failure line and an end request.
    EXPECT_EQ(rig.clock.Sleeps(), std::vector<uint32_t>(31, 1000));
    EXPECT_EQ(rig.Trying(1).substr(0, 37), "Trying to switch to session tty9: vi ");
    EXPECT_EQ(rig.Trying(2).substr(0, 32), std::string(31, '.') + " ");
    EXPECT_EQ(rig.Trying(3).substr(0, 24), "Failed!  Terminating... ");
    // The message stays on top through the session's end, so the caller's last picture
    // shows it.
    rig.screens.ShowSession();
    EXPECT_EQ(rig.flags.screenMode.load(), ScreenPopup);
    EXPECT_EQ(rig.canvas.RowText(3).substr(0, 23), "Failed!  Terminating...");
    EXPECT_FALSE(rig.taskList->autoSwitchPending());
    EXPECT_EQ(rig.screens.base(), ScreenLogical);
    EXPECT_EQ(rig.consoles.activations(), 0);
    // Without task switching, later requests are dropped again.
    if (!allow) {
      rig.queue.Post(RequestTaskList);
      ASSERT_TRUE(rig.Done());
      EXPECT_FALSE(rig.Shows(kTaskListTitle));
    }
  }
}

// A console whose keyboard a program reads raw is a DOS session: followed when the DOS
// link serves it (dosLinkSession names it until the caller leaves), refused otherwise.
TEST(TaskList, ARawKeyboardConsoleIsFollowedThroughTheDosLinkWhereItServes) {
  for (const bool serves : {true, false}) {
    SCOPED_TRACE(serves ? "served" : "not served");
    Rig rig;
    rig.consoles.Add(4, "tty4: emulator", "", false);
    std::vector<uint16_t> asked;
    // The probe is asked with the console number and answers whether the DOS link serves it.
    rig.taskList->UseDosLink(rig.dosLink, [&](uint16_t n) {
      asked.push_back(n);
      return serves;
    });
    rig.queue.Post(RequestTaskList);
    ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("B - tty4: emulator"); }));
    rig.Type("b\r");
    if (!serves) {
      ASSERT_TRUE(Rig::Eventually([&] {
        return rig.canvas.RowText(20).substr(0, 35) == "Can not switch to selected session!";
      }));
      rig.Type("x");
      ASSERT_TRUE(rig.Done());
      EXPECT_EQ(rig.consoles.activations(), 0);
      // Refused: no activation, and dosLink stays 0.
      EXPECT_EQ(rig.dosLink.load(), 0);
      continue;
    }
    ASSERT_TRUE(rig.Done());
    EXPECT_EQ(asked, std::vector<uint16_t>{4});
    EXPECT_EQ(rig.consoles.Active(), 4);
    EXPECT_EQ(rig.screens.base(), ScreenPhysical);
    EXPECT_EQ(rig.flags.foregroundSession.load(), 4);
    // Served: dosLink names console 4 until the caller returns, then goes back to 0.
    EXPECT_EQ(rig.dosLink.load(), 4);
    rig.queue.Post(RequestTaskList);
    ASSERT_TRUE(Rig::Eventually([&] { return rig.Shows("A - Return to original session"); }));
    rig.Type("a\r");
    ASSERT_TRUE(rig.Done());
    EXPECT_EQ(rig.screens.base(), ScreenLogical);
    EXPECT_EQ(rig.dosLink.load(), 0);
  }
}

TEST(ConsolePhysicalScreenTest, ReadsTheFollowedConsoleAndKnowsTheForeground) {
  FakeConsoles consoles;
  // Console 3 with a picture and the cursor at row 4, column 9, in the foreground and followed.
  consoles.Add(3, "tty3", "console three");
  consoles.SetCursor(3, 4, 9);
  consoles.SetActive(3);
  std::atomic<uint16_t> followed{3};
  ConsolePhysicalScreen physical(consoles, followed);
  EXPECT_EQ(physical.ForegroundSession(), 3);
  std::vector<uint8_t> work(65536);
  PhysicalImage image;
  ASSERT_TRUE(physical.PhysicalRead(work.data(), work.size(), true, image));
  // Each cell is two bytes, the character then a second byte (0x07 here), so 4000 bytes at 80
  // columns are 25 rows.
  EXPECT_EQ(image.length, 4000u);
  EXPECT_EQ(image.columns, 80);
  EXPECT_EQ(image.cursorRow, 4);
  EXPECT_EQ(image.cursorCol, 9);
  EXPECT_EQ(std::string(work.begin(), work.begin() + 4), std::string("c\x07o\x07", 4));
  // The third argument asks for a full read: only the first call counts as one, both count as
  // reads.
  ASSERT_TRUE(physical.PhysicalRead(work.data(), work.size(), false, image));
  EXPECT_EQ(consoles.fullReads(), 1);
  EXPECT_EQ(consoles.reads(), 2);
  consoles.Remove(3);
  // Reading fails once the followed console is gone, and also when none is followed (0), even for
  // a full read.
  EXPECT_FALSE(physical.PhysicalRead(work.data(), work.size(), false, image));
  followed = 0;
  EXPECT_FALSE(physical.PhysicalRead(work.data(), work.size(), true, image));
}

}  // namespace
