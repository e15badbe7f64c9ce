// SPDX-License-Identifier: MIT
// The caller is offered only what works: the key help leaves out the commands task
// switching is needed for when it is off, the service menu offers chat only where there
// is an operator to chat with, a menu box is as wide as its title needs; and ESC p moves
// between the session and the followed console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/helpstatus.h"
#include "engine/inputthread.h"
#include "engine/screenstack.h"
#include "tests/fakes/fake_link.h"
#include "tests/fakes/manual_clock.h"

using namespace telmox;
using telmox::testing::FakeLink;
using telmox::testing::ManualClock;

namespace {

TEST(KeyHelpOffers, WithoutTaskSwitchingItsCommandsAreLeftOut) {
  const std::vector<std::string> all = KeyHelpLines(FkeyMode::Shift, true);
  const std::vector<std::string> without = KeyHelpLines(FkeyMode::Shift, false);
  ASSERT_EQ(without.size(), 24u);
  for (const char* entry :
       {"Tab    Task list", "Break  Force Telmox to exit", "p  Toggle physical screen",
        "c  Ctrl-Break", "y  Service functions menu"}) {
    SCOPED_TRACE(entry);
    bool inAll = false, inWithout = false;
    for (const std::string& l : all) inAll = inAll || l.find(entry) != std::string::npos;
    for (const std::string& l : without)
      inWithout = inWithout || l.find(entry) != std::string::npos;
    EXPECT_TRUE(inAll);
    EXPECT_FALSE(inWithout);
  }
  // The rest stays where it was.
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(without[i].size(), all[i].size());
  }
  EXPECT_EQ(without[10],
            " I  Alt-I     V  Alt-V" + std::string(20, ' ') + "9  F9         (  Shift/Ctrl/Alt-F9");
  EXPECT_EQ(without[19], std::string(42, ' ') + "b  Toggle binary mode");
  EXPECT_EQ(without[20], std::string(all[20].size(), ' '));
  EXPECT_EQ(without[23], all[23]);
}

TEST(ServiceMenuOffers, ChatOnlyWithAnOperatorToChatWith) {
  PopupCanvas canvas;
  MenuBox menu = MakeServiceMenu(canvas, false);
  menu.Draw();
  EXPECT_NE(canvas.RowText(4).find("A - Task list"), std::string::npos);
  EXPECT_NE(canvas.RowText(6).find("C - Receive files to host"), std::string::npos);
  for (int r = 1; r <= PopupCanvas::kRows; ++r)
    EXPECT_EQ(canvas.RowText(r).find("Chat"), std::string::npos);
  struct Row {
    uint16_t result;
    ServiceRequest with, without;
  };
  for (const Row& row : std::vector<Row>{{0, RequestNone, RequestNone},
                                         {1, RequestChat, RequestTaskList},
                                         {2, RequestTaskList, RequestSendFiles},
                                         {3, RequestSendFiles, RequestReceiveFiles},
                                         {kMenuNextPage, RequestNone, RequestNone}}) {
    SCOPED_TRACE(row.result);
    EXPECT_EQ(ServiceMenuChoice(row.result, true), row.with);
    EXPECT_EQ(ServiceMenuChoice(row.result, false), row.without);
  }
}

TEST(MenuBoxWidth, AFrameIsAsWideAsItsTitleNeedsWhenTheItemsAreShort) {
  PopupCanvas canvas;
  MenuBox menu(canvas, "Telmox Task List", 5, 3, 0, {"tty2", "tty3"});
  menu.Draw();
  // Title 16 characters: the frame holds it with a corner to spare.
  EXPECT_EQ(menu.Width(), 16 + 5);
  const std::string top = canvas.RowText(5).substr(5, static_cast<size_t>(menu.Width()));
  EXPECT_EQ(static_cast<uint8_t>(top.front()), kFrameTopLeft);
  EXPECT_EQ(static_cast<uint8_t>(top.back()), kFrameTopRight);
  EXPECT_NE(top.find("Telmox Task List"), std::string::npos);
}

TEST(EscP, MovesBetweenTheSessionAndTheFollowedConsole) {
  ManualClock clock;
  FakeLink link(clock);
  Messages messages;
  messages.SetStdout(false);
  PopupCanvas canvas;
  ScreenFlags flags;
  ScreenStack screens(flags, canvas);
  std::atomic<uint16_t> dosLink{0};
  KeyInjector injector(dosLink, nullptr);
  ServiceQueue service;
  class NoProgram : public ProgramControl {
    void Break() override {}
    void KillTree() override {}
  } program;
  EndRequest end;
  std::atomic<bool> allow{true};
  SessionParams params;
  const TerminalParams terminal = DefaultTerminalParams();
  RemoteInputThread input(RemoteInputParts{link, clock, messages, canvas, screens, flags, nullptr,
                                           injector, service, program, end, allow, params,
                                           terminal});
  std::stop_source stop;
  const auto type = [&](const std::string& bytes) {
    link.Type(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) input.Pass(stop.get_token());
  };
  type("\x1bp");
  EXPECT_EQ(screens.base(), ScreenPhysical);
  type("\x1bp");
  EXPECT_EQ(screens.base(), ScreenLogical);
  allow = false;  // without task switching it does nothing
  type("\x1bp");
  EXPECT_EQ(screens.base(), ScreenLogical);
}

}  // namespace
