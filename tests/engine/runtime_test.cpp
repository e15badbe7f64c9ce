// SPDX-License-Identifier: MIT
// The session's threads in-process, on a scripted link and a manual clock: the remote
// input thread's supervision (inactivity warning answered and unanswered, a clock jump,
// a long quiet wait), the escape time-out opening the key help, TerminateSession's order
// and pauses, the service thread's menu, and pop-ups that overlap on the screen stack.
// Nothing here sleeps: the clock moves when the engine waits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/inputthread.h"
#include "engine/screenstack.h"
#include "engine/screenthread.h"
#include "engine/servicethread.h"
#include "engine/supervise.h"
#include "tests/fakes/fake_link.h"
#include "tests/fakes/fake_terminal.h"
#include "tests/fakes/manual_clock.h"
#include "tests/fakes/remote_terminal.h"

using namespace telmox;
using telmox::testing::FakeLink;
using telmox::testing::FakeTerminal;
using telmox::testing::ManualClock;
using telmox::testing::RemoteTerminal;

namespace {

// The program as TerminateSession drives it, with the clock time of each step.
class FakeProgram : public ProgramControl {
 public:
  explicit FakeProgram(ManualClock& clock) : clock_(clock) {}
  void Break() override { steps.push_back({"break", clock_.Millis()}); }
  void KillTree() override { steps.push_back({"kill", clock_.Millis()}); }
  struct Step {
    std::string what;
    uint32_t at;
  };
  std::vector<Step> steps;

 private:
  ManualClock& clock_;
};

struct InputRig {
  explicit InputRig(uint32_t inactivity, bool carrierCheck = true, bool pipe = true)
      : link(clock, pipe) {
    params.inactivityTimeout = inactivity;
    params.carrierCheck = carrierCheck;
    messages.SetStdout(false);
    messages.SetTarget([this](const std::string& t) { said += t; }, false);
    input = std::make_unique<RemoteInputThread>(RemoteInputParts{
        link, clock, messages, canvas, screens, flags, nullptr, injector, service, program, end,
        allow, params, terminal});
  }
  // Passes until cond holds (at most limit passes).
  template <typename Cond>
  bool PassUntil(Cond cond, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      if (cond()) return true;
      input->Pass(stop.get_token());
    }
    return cond();
  }

  ManualClock clock;
  FakeLink link;
  Messages messages;
  std::string said;
  PopupCanvas canvas;
  ScreenFlags flags;
  ScreenStack screens{flags, canvas};
  std::atomic<uint16_t> dosLink{0};
  std::vector<KeyPacket> keys;
  KeyInjector injector{dosLink, [this](const KeyPacket& k, bool) { keys.push_back(k); }};
  ServiceQueue service;
  FakeProgram program{clock};
  EndRequest end;
  std::atomic<bool> allow{true};
  SessionParams params;
  TerminalParams terminal = DefaultTerminalParams();
  std::stop_source stop;
  std::unique_ptr<RemoteInputThread> input;
};

}  // namespace

TEST(RemoteInputSupervision, UnansweredWarningEndsTheSessionInItsOrderAndPauses) {
  InputRig rig(60);
  const uint32_t start = rig.clock.Millis();
  std::string warning, dots;
  rig.link.onWait = [&](int number, int timeoutMs) {
    if (timeoutMs == 1000 && warning.empty()) warning = rig.canvas.RowText(1);
    if (number == 11) dots = rig.canvas.RowText(6);
  };
  ASSERT_TRUE(rig.PassUntil([&] { return rig.end.Requested(); }));
  EXPECT_EQ(warning.substr(0, 24), "Inactivity timeout timer");
  // The limit passed in one quiet wait (no polling), then ten one-second tries.
  const std::vector<int> waits = rig.link.Waits();
  ASSERT_EQ(waits.size(), 11u);
  EXPECT_GE(waits[0], 60000);
  EXPECT_EQ(std::vector<int>(waits.begin() + 1, waits.end()), std::vector<int>(10, 1000));
  EXPECT_EQ(dots.substr(0, 11), ".......... ");
  // Ctrl-C, a second, the kill, the message, five seconds, the end.
  ASSERT_EQ(rig.program.steps.size(), 2u);
  EXPECT_EQ(rig.program.steps[0].what, "break");
  EXPECT_EQ(rig.program.steps[1].what, "kill");
  EXPECT_EQ(rig.program.steps[1].at - rig.program.steps[0].at, 1000u);
  EXPECT_EQ(rig.clock.Sleeps(), (std::vector<uint32_t>{1000, 5000}));
  EXPECT_NE(rig.said.find(kLostCarrierText), std::string::npos);
  EXPECT_EQ(rig.flags.screenMode.load(), ScreenLogical);
  EXPECT_LT(rig.clock.Millis() - start, 80000u);
}

TEST(RemoteInputSupervision, AnsweredWarningKeepsTheSessionAndDropsTheAnswer) {
  InputRig rig(60);
  rig.link.onWait = [&](int number, int) {
    if (number == 4) rig.link.Type("x");  // during the third one-second try
  };
  ASSERT_TRUE(rig.PassUntil([&] { return rig.link.Waits().size() >= 5; }));
  EXPECT_FALSE(rig.end.Requested());
  EXPECT_TRUE(rig.program.steps.empty());
  EXPECT_TRUE(rig.keys.empty());
  EXPECT_EQ(rig.flags.screenMode.load(), ScreenLogical);
  // The limit counts again from the answer.
  EXPECT_GE(rig.link.Waits().back(), 60000);
}

TEST(RemoteInputSupervision, AClockJumpIsNotInactivityButALongQuietWaitIs) {
  InputRig rig(60);
  rig.clock.JumpWallClock(3600);  // the operator sets the date
  rig.input->Pass(rig.stop.get_token());
  EXPECT_EQ(rig.screens.depth(), 0u);
  EXPECT_TRUE(rig.program.steps.empty());
  // The jump restarted the limit: the next wait lasts it out.
  EXPECT_GE(rig.link.Waits().back(), 60000);
}

TEST(RemoteInputSupervision, CarrierLossOnASerialLineIsLookedAtEachSecond) {
  InputRig rig(0, true, /*pipe=*/false);
  rig.input->Pass(rig.stop.get_token());
  rig.input->Pass(rig.stop.get_token());
  EXPECT_EQ(rig.link.Waits(), (std::vector<int>{1000, 1000}));
  EXPECT_FALSE(rig.end.Requested());
  rig.link.SetCarrier(false);  // DCD drops
  rig.input->Pass(rig.stop.get_token());
  EXPECT_TRUE(rig.end.Requested());
  EXPECT_EQ(rig.program.steps.size(), 2u);
}

TEST(RemoteInputKeys, EscapeTimeOutOpensTheKeyHelpAndTheAnswerIsItsCommand) {
  InputRig rig(0);
  rig.link.Type("\x1b");
  rig.input->Pass(rig.stop.get_token());  // the Esc
  const uint32_t escAt = rig.clock.Millis();
  std::string helpRow;
  uint32_t shownAt = 0;
  rig.link.onWait = [&](int, int timeoutMs) {
    if (timeoutMs < 0 && rig.flags.screenMode.load() == ScreenPopup && helpRow.empty()) {
      helpRow = rig.canvas.RowText(2);
      shownAt = rig.clock.Millis();
      rig.link.Type(" ");  // Esc Space: redraw
    }
  };
  rig.flags.forceUpdate = false;
  ASSERT_TRUE(rig.PassUntil([&] { return rig.flags.forceUpdate.load(); }, 50));
  EXPECT_EQ(helpRow.substr(0, 10), "=== ======");
  EXPECT_GE(shownAt - escAt, 1000u);
  EXPECT_LE(shownAt - escAt, 2250u);
  EXPECT_EQ(rig.flags.screenMode.load(), ScreenLogical);
  EXPECT_TRUE(rig.keys.empty());
}

TEST(RemoteInputKeys, HangUpOfASocketCallerEndsTheSession) {
  InputRig rig(0);
  rig.link.HangUp();
  ASSERT_TRUE(rig.PassUntil([&] { return rig.end.Requested(); }, 10));
  EXPECT_EQ(rig.program.steps.size(), 2u);
  EXPECT_FALSE(rig.link.alive.load());
}

TEST(ServiceThreadMenu, OpensOverTheSessionChoosesAndGivesTheScreenBack) {
  struct Row {
    const char* name;
    std::string keys;
    int chats, taskLists;
  };
  for (const Row& row : std::vector<Row>{{"esc", "\x1b", 0, 0},
                                         {"enter", "\r", 1, 0},
                                         {"down enter", std::string("\0\x50\r", 3), 0, 1}}) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    FakeLink link(clock);
    PopupCanvas canvas;
    canvas.WriteString("beneath");
    ScreenFlags flags;
    ScreenStack screens(flags, canvas);
    std::atomic<uint16_t> dosLink{0};
    KeyInjector injector(dosLink, nullptr);
    ServiceQueue queue;
    std::atomic<bool> allow{true};
    SessionParams params;
    int chats = 0, taskLists = 0;
    ServiceFunctions functions;
    functions.chat = [&] { ++chats; };
    functions.taskList = [&] { ++taskLists; };
    ServiceThread service(ServiceParts{queue, canvas, screens, injector, link, allow, params,
                                       functions});
    std::jthread thread([&](std::stop_token st) { service.ServeOne(st); });
    queue.Post(RequestServiceMenu);  // returns once the menu takes keys
    EXPECT_TRUE(injector.popupInstalled());
    EXPECT_EQ(flags.screenMode.load(), ScreenPopup);
    for (char c : row.keys) {
      KeyPacket k;
      k.charCode = static_cast<uint8_t>(c);
      k.keyStatus = c == 0 ? kKeyStatusExtended : kKeyStatusFinal;
      if (c == 0) k.scanCode = 0x50;
      if (c == 0x50) continue;  // the scan code travels in the packet above
      injector.Inject(k, sizeof k, false);
    }
    thread.join();
    EXPECT_EQ(chats, row.chats);
    EXPECT_EQ(taskLists, row.taskLists);
    EXPECT_FALSE(injector.popupInstalled());
    EXPECT_EQ(flags.screenMode.load(), ScreenLogical);
    EXPECT_EQ(canvas.RowText(1).substr(0, 7), "beneath");
  }
}

TEST(ServiceThreadMenu, StopEndsAWaitingServiceScreen) {
  ManualClock clock;
  FakeLink link(clock);
  PopupCanvas canvas;
  ScreenFlags flags;
  ScreenStack screens(flags, canvas);
  std::atomic<uint16_t> dosLink{0};
  KeyInjector injector(dosLink, nullptr);
  std::stop_source sessionStop;
  injector.SetStop(sessionStop.get_token());
  ServiceQueue queue;
  std::atomic<bool> allow{true};
  SessionParams params;
  ServiceThread service(ServiceParts{queue, canvas, screens, injector, link, allow, params, {}});
  std::jthread thread([&](std::stop_token st) { service.Run(st); });
  queue.Post(RequestSendFiles);  // the input box waits for a file name
  sessionStop.request_stop();
  thread.request_stop();
  thread.join();
  EXPECT_EQ(flags.screenMode.load(), ScreenLogical);
  EXPECT_TRUE(link.Written().empty());  // no transfer started
}

TEST(ScreenStack, OverlappingPopupsPutBackWhatTheyCoveredInEitherOrder) {
  for (const bool menuEndsFirst : {true, false}) {
    SCOPED_TRACE(menuEndsFirst ? "menu ends first" : "warning ends first");
    PopupCanvas canvas;
    ScreenFlags flags;
    int changes = 0;
    ScreenStack stack(flags, canvas, [&] { ++changes; });
    canvas.WriteString("before");
    const auto menu = stack.PushPopup();
    canvas.Clear();
    canvas.WriteString("menu");
    const auto warning = stack.PushPopup();
    canvas.Clear();
    canvas.WriteString("warning");
    EXPECT_EQ(flags.screenMode.load(), ScreenPopup);
    if (menuEndsFirst) {
      stack.Pop(menu);
      EXPECT_EQ(canvas.RowText(1).substr(0, 7), "warning");  // still shown
      EXPECT_EQ(flags.screenMode.load(), ScreenPopup);
      stack.Pop(warning);
    } else {
      stack.Pop(warning);
      EXPECT_EQ(canvas.RowText(1).substr(0, 4), "menu");
      EXPECT_EQ(flags.screenMode.load(), ScreenPopup);
      stack.Pop(menu);
    }
    EXPECT_EQ(canvas.RowText(1).substr(0, 6), "before");
    EXPECT_EQ(flags.screenMode.load(), ScreenLogical);
    EXPECT_EQ(changes, 4);
    stack.Pop(menu);  // twice: nothing happens
    EXPECT_EQ(changes, 4);
  }
}

TEST(ScreenStack, TheSessionEndDropsEveryPopupAndABaseSwitchKeepsThem) {
  PopupCanvas canvas;
  ScreenFlags flags;
  ScreenStack stack(flags, canvas);
  const auto id = stack.PushPopup();
  stack.ToggleBase();
  EXPECT_EQ(flags.screenMode.load(), ScreenPopup);
  EXPECT_EQ(stack.base(), ScreenPhysical);
  stack.ShowSession();
  EXPECT_EQ(flags.screenMode.load(), ScreenLogical);
  stack.Pop(id);
  EXPECT_EQ(flags.screenMode.load(), ScreenLogical);
}

TEST(ScreenStack, APartingMessageStaysOnTopThroughTheEnd) {
  PopupCanvas canvas;
  ScreenFlags flags;
  ScreenStack stack(flags, canvas);
  canvas.WriteString("beneath");
  const auto id = stack.PushPopup();
  canvas.Clear();
  canvas.WriteString("Terminating...");
  stack.HoldForEnd();
  stack.Pop(id);  // the pop-up's own scope ends
  stack.ShowSession();
  EXPECT_EQ(flags.screenMode.load(), ScreenPopup);
  EXPECT_EQ(canvas.RowText(1).substr(0, 14), "Terminating...");
}

TEST(ScreenThreadPace, AChangeAfterAQuietSpellGoesOutAtOnceAFloodIsPaced) {
  ManualClock clock;
  FakeLink link(clock);
  FakeTerminal terminal;
  terminal.Show("start");
  PopupCanvas canvas;
  ScreenFlags flags;
  ScreenChanges changes(clock);
  EngineScreenSources sources(terminal, canvas, nullptr);
  const TerminalParams params = DefaultTerminalParams();
  ScreenThread screen(ScreenThreadParts{link, params, sources, flags, changes, clock, 100, 0});
  // Waits (real time, bounded) until the picture drawn on the link shows text: the round
  // that draws it has gone out (a round can take several writes).
  const auto shown = [&](const std::string& text) {
    for (int i = 0; i < 10000; ++i) {
      RemoteTerminal remote;
      remote.Feed(link.Written());
      if (remote.Row(0) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  std::jthread thread([&](std::stop_token st) { screen.Run(st); });
  ASSERT_TRUE(shown("start"));

  // A key's echo 50 ms after the last round: out at once, no pause.
  clock.Advance(50);
  terminal.Show("start!", 6);
  changes.Notify();
  ASSERT_TRUE(shown("start!"));
  EXPECT_TRUE(clock.Sleeps().empty());

  // Output that changes the screen again right after every round: the first rounds go
  // out at once, then one round per interval.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string text = "flood " + std::to_string(i);
    terminal.Show(text);
    changes.Notify();
    ASSERT_TRUE(shown(text));
  }
  EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{100, 100, 100, 100}));
}
