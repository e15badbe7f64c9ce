// SPDX-License-Identifier: MIT
// Chat in-process: each party's keys in its own area (wrapping to its own top, every new
// line empty, Backspace and Enter), the frame, the operator's pop-up drawn after every
// key, the melody's bells paced on a manual clock, the operator's Esc ending it at once,
// and no chat without an operator's terminal.
#include "engine/chat.h"

#include <gtest/gtest.h>

#include <atomic>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/manual_clock.h"

using namespace telmox;
using telmox::testing::ManualClock;

namespace {

// Strips trailing blanks. On an all-blank row, find_last_not_of returns npos, and npos + 1 wraps
// to 0, giving "".
std::string Text(const PopupCanvas& canvas, int row) {
  std::string text = canvas.RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Both pens start at column 1 at the top of their own area. Row 1 holds the title, the operator's
// area is rows 2 to 11, row 12 is the dividing line, and the caller's area is rows 13 to 22.
ChatPen OperatorPen() { return ChatPen{1, 2, 2, 11}; }
ChatPen CallerPen() { return ChatPen{1, 13, 13, 22}; }

// Feeds each byte as one key press through ChatKey.
void Keys(PopupCanvas& canvas, ChatPen& pen, const std::string& keys) {
  for (char c : keys) ChatKey(canvas, pen, static_cast<uint8_t>(c));
}

TEST(ChatKeys, EachPartyWritesInItsOwnArea) {
  struct Row {
    const char* name;
    std::string keys;
    std::vector<std::string> rows;  // the area's first rows
    // The row is counted inside the area, so 1 means pen.top.
    int column, row;                // where the pen is then (area row 1 = its top)
  };
  const std::vector<Row> rows = {
      {"characters", "hello", {"hello"}, 6, 1},
      {"Enter starts a new line", "one\rtwo", {"one", "two"}, 4, 2},
      {"Backspace takes the last character back", "abc\b", {"ab"}, 3, 1},
      {"DEL as Backspace", "abc\x7f", {"ab"}, 3, 1},
      {"Backspace at column 1 does nothing", "\b\bx", {"x"}, 2, 1},
      {"Backspace at column 2 empties the row", "a\b", {""}, 1, 1},
      {"other control bytes do nothing",
       "a\x01\x07"
       "b",
       {"ab"},
       3,
       1},
      {"80 characters wrap to the next line",
       std::string(80, 'x') + "y",
       {std::string(80, 'x'), "y"},
       2,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each case runs in both areas to show that the behaviour is relative to each area's own top.
    for (const bool operatorSide : {true, false}) {
      PopupCanvas canvas;
      DrawChatFrame(canvas);
      ChatPen pen = operatorSide ? OperatorPen() : CallerPen();
      Keys(canvas, pen, row.keys);
      for (size_t i = 0; i < row.rows.size(); ++i)
        EXPECT_EQ(Text(canvas, pen.top + static_cast<int>(i)), row.rows[i]);
      EXPECT_EQ(pen.column, row.column);
      EXPECT_EQ(pen.row, pen.top + row.row - 1);
      EXPECT_EQ(canvas.CursorColumn(), pen.column);
      EXPECT_EQ(canvas.CursorRow(), pen.row);
    }
  }
}

TEST(ChatKeys, TheEleventhLineOverwritesThePartysFirstAndLeavesTheOtherArea) {
  PopupCanvas canvas;
  DrawChatFrame(canvas);
  ChatPen op = OperatorPen(), caller = CallerPen();
  Keys(canvas, caller, "caller line");
  for (int i = 1; i <= 10; ++i) Keys(canvas, op, "line " + std::to_string(i) + "\r");
  // The eleventh line starts at the area's top, cleared first.
  EXPECT_EQ(op.row, 2);
  EXPECT_EQ(Text(canvas, 2), "");
  EXPECT_EQ(Text(canvas, 3), "line 2");
  Keys(canvas, op, "eleven");
  EXPECT_EQ(Text(canvas, 2), "eleven");
  EXPECT_EQ(Text(canvas, 11), "line 10");
  EXPECT_EQ(Text(canvas, 13), "caller line");
  // The dividing line and the title survive the operator's writes, and so does the caller's text
  // below.
  EXPECT_EQ(canvas.CharAt(1, 12), kFrameHorizontal);
  EXPECT_EQ(Text(canvas, 1), kChatTitle);
  // And the caller's area wraps to its own top.
  for (int i = 1; i <= 10; ++i) Keys(canvas, caller, "\r");
  EXPECT_EQ(caller.row, 13);
  EXPECT_EQ(Text(canvas, 2), "eleven");
}

// The operator's terminal: what it was shown, with the clock time of each bell.
class FakeOperatorScreen : public OperatorScreen {
 public:
  explicit FakeOperatorScreen(ManualClock& clock) : clock_(clock) {}
  bool OpenPopup() override {
    std::lock_guard<std::mutex> l(mu_);
    // A second open while the pop-up is up fails, as does any open while refuse is set. Only a
    // successful open is counted.
    if (up_ || refuse) return false;
    up_ = true;
    ++opens;
    return true;
  }
  void DrawPopup(const uint8_t* cells, int rows, int columns, int cursorRow,
                 int cursorCol) override {
    std::lock_guard<std::mutex> l(mu_);
    // Keeps the character and attribute pair for every cell of the last picture.
    shown_.assign(cells, cells + 2 * rows * columns);
    cursor_ = {cursorRow, cursorCol};
    ++draws_;
  }
  void ClosePopup() override {
    std::lock_guard<std::mutex> l(mu_);
    up_ = false;
    ++closes;
  }
  void Bell() override {
    std::lock_guard<std::mutex> l(mu_);
    // Records the manual clock's time so the spacing between bells can be checked.
    bells.push_back(clock_.Millis());
  }
  size_t BellCount() {
    std::lock_guard<std::mutex> l(mu_);
    return bells.size();
  }
  // Row r (1-based) of the last picture, without trailing blanks.
  std::string Row(int r) {
    std::lock_guard<std::mutex> l(mu_);
    std::string text;
    for (int c = 0; c < 80 && !shown_.empty(); ++c)
      text += static_cast<char>(shown_[static_cast<size_t>(2 * ((r - 1) * 80 + c))]);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::pair<int, int> Cursor() {
    std::lock_guard<std::mutex> l(mu_);
    return cursor_;
  }
  int draws() {
    std::lock_guard<std::mutex> l(mu_);
    return draws_;
  }
  bool up() {
    std::lock_guard<std::mutex> l(mu_);
    return up_;
  }

  bool refuse = false;
  std::atomic<int> opens{0}, closes{0};
  std::vector<uint32_t> bells;

 private:
  ManualClock& clock_;
  // Guards the fields below, because Chat::Run calls in from its own thread while the test reads
  // them.
  std::mutex mu_;
  bool up_ = false;
  std::vector<uint8_t> shown_;
  std::pair<int, int> cursor_{-1, -1};
  int draws_ = 0;
};

KeyPacket Key(uint8_t c, bool extended = false) {
  KeyPacket k;
  // An extended key carries its code as the scan code; any other key carries it as the character.
  k.keyStatus = extended ? kKeyStatusExtended : kKeyStatusFinal;
  if (extended)
    k.scanCode = c;
  else
    k.charCode = c;
  return k;
}

struct ChatRig {
  ChatRig() : screen(clock) {
    injector.UsePopup(true);
    injector.SetStop(stop.get_token());
  }
  void Operator(const std::string& keys) {
    for (char c : keys) injector.PopupInject(Key(static_cast<uint8_t>(c)), 14, true);
  }
  void Caller(const std::string& keys) {
    for (char c : keys) injector.Inject(Key(static_cast<uint8_t>(c)), 14, false);
  }
  template <typename Cond>
  static bool Eventually(Cond cond) {
    for (int i = 0; i < 5000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  }

  ManualClock clock;
  FakeOperatorScreen screen;
  PopupCanvas canvas;
  std::atomic<uint16_t> dosLink{0};
  KeyInjector injector{dosLink, nullptr};
  std::stop_source stop;
};

TEST(ChatRun, BothPartiesTypeTheBellsArePacedAndTheOperatorsEscEndsIt) {
  ChatRig rig;
  Chat chat(ChatParts{rig.canvas, rig.injector, &rig.screen, rig.clock});
  EXPECT_TRUE(chat.available());
  const uint32_t start = rig.clock.Millis();
  std::thread run([&] { chat.Run(rig.stop.get_token()); });
  ASSERT_TRUE(ChatRig::Eventually([&] { return chat.active() && rig.screen.draws() >= 2; }));
  // The melody: C, pause, g, C, E, G, pause, H, pause, C in units of 133 ms.
  EXPECT_EQ(rig.clock.Sleeps(),
            (std::vector<uint32_t>{133, 133, 532, 266, 266, 133, 133, 133, 133, 133}));
  std::vector<uint32_t> at;
  for (uint32_t t : rig.screen.bells) at.push_back(t - start);
  EXPECT_EQ(at, (std::vector<uint32_t>{0, 266, 798, 1064, 1330, 1596, 1862}));
  EXPECT_EQ(rig.screen.Row(1), kChatTitle);
  // The pop-up cursor is zero-based: the operator's pen at 1-based (row 2, column 1) is reported
  // as {1, 0}.
  EXPECT_EQ(rig.screen.Cursor(), (std::pair<int, int>{1, 0}));

  rig.Operator("hello caller\r");
  rig.Caller("hi operator");
  ASSERT_TRUE(ChatRig::Eventually([&] { return rig.screen.Row(13) == "hi operator"; }));
  EXPECT_EQ(rig.screen.Row(2), "hello caller");
  EXPECT_EQ(Text(rig.canvas, 2), "hello caller");
  EXPECT_EQ(Text(rig.canvas, 13), "hi operator");
  // The cursor follows whoever typed last. The caller's pen at 1-based (row 13, column 12) after
  // "hi operator" is reported as {12, 11}.
  EXPECT_EQ(rig.screen.Cursor(), (std::pair<int, int>{12, 11}));
  // A function key of either party does nothing.
  rig.injector.PopupInject(Key(0x3B, true), 14, true);
  rig.injector.Inject(Key(0x3C, true), 14, false);
  rig.Operator("!");
  // The operator's earlier Enter moved its pen to row 3, so "!" shows there. The function keys
  // changed nothing.
  ASSERT_TRUE(ChatRig::Eventually([&] { return rig.screen.Row(3) == "!"; }));
  EXPECT_EQ(rig.screen.Row(13), "hi operator");
  EXPECT_EQ(rig.screen.opens, 1);

  rig.Operator("\x1b");
  run.join();
  EXPECT_FALSE(chat.active());
  EXPECT_EQ(rig.screen.closes, 1);
  EXPECT_FALSE(rig.screen.up());
}

TEST(ChatRun, WithoutAnOperatorsTerminalNothingIsShown) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a pop-up is up already" : "no terminal");
    ChatRig rig;
    // With a terminal, available() is still true, but OpenPopup fails. Run then returns at once
    // without drawing, ringing, sleeping or closing.
    rig.screen.refuse = true;
    rig.canvas.WriteString("beneath");
    Chat chat(ChatParts{rig.canvas, rig.injector, terminal ? &rig.screen : nullptr, rig.clock});
    EXPECT_EQ(chat.available(), terminal);
    chat.Run(rig.stop.get_token());  // returns at once: no key is waited for
    EXPECT_EQ(Text(rig.canvas, 1), "beneath");
    EXPECT_TRUE(rig.screen.bells.empty());
    EXPECT_TRUE(rig.clock.Sleeps().empty());
    EXPECT_EQ(rig.screen.closes, 0);
  }
}

TEST(ChatRun, TheSessionEndingEndsTheChat) {
  ChatRig rig;
  Chat chat(ChatParts{rig.canvas, rig.injector, &rig.screen, rig.clock});
  std::thread run([&] { chat.Run(rig.stop.get_token()); });
  // Waits until all seven bells have rung before stopping the session through the shared stop
  // source.
  ASSERT_TRUE(ChatRig::Eventually([&] { return rig.screen.BellCount() == 7; }));
  rig.stop.request_stop();
  run.join();
  EXPECT_EQ(rig.screen.closes, 1);
  EXPECT_FALSE(chat.active());
}

}  // namespace
