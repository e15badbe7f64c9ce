// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/screenmode.h"
#include "engine/supervise.h"

using namespace telmox;

namespace {

constexpr uint32_t T = 1'800'000'000;  // some time in 2027

// One scenario for CheckSupervision: the clock now, the last key and last loop times, the limit in
// seconds (0 turns it off), carrier checking on or off and the carrier the probe reports, then the
// expected verdict, whether the probe ran, and lastKey afterwards.
struct Row {
  const char* name;
  uint32_t now, lastKey, lastLoop;
  uint32_t timeout;
  bool carrierCheck, carrier;
  SupervisionVerdict verdict;
  bool carrierAsked;
  uint32_t lastKeyAfter;
};

TEST(Supervision, Check) {
  using V = SupervisionVerdict;
  // The loop gap is now minus lastLoop. Over 60 s is a clock jump even with the limit off; 60 s is
  // not. A jump moves lastKey to now only when there was something to act on; with the limit off
  // and the carrier present it is plain Continue and lastKey stays at T - 1.
  const std::vector<Row> rows = {
      {"quiet, carrier present", T, T - 5, T - 1, 60, true, true, V::Continue, true, T - 5},
      {"61 s silent with a 60 s limit warns", T, T - 61, T - 1, 60, true, true, V::Warn, false,
       T - 61},
      {"60 s silent is not over the limit", T, T - 60, T - 1, 60, true, true, V::Continue, true,
       T - 60},
      {"limit 0 is off", T, T - 100000, T - 1, 0, true, true, V::Continue, true, T - 100000},
      {"carrier lost ends the session", T, T - 5, T - 1, 60, true, false, V::Terminate, true,
       T - 5},
      {"carrier not checked with checking off", T, T - 5, T - 1, 60, false, false, V::Continue,
       false, T - 5},
      {"while expired the carrier is not looked at", T, T - 61, T - 1, 60, true, false, V::Warn,
       false, T - 61},
      {"clock set forward an hour: no warning", T + 3600, T - 1, T, 60, true, true,
       V::ClockJumped, false, T + 3600},
      {"clock set back an hour: no warning", T - 3600, T - 1, T, 60, true, true,
       V::ClockJumped, false, T - 3600},
      {"clock jump with carrier lost: no termination this pass", T + 3600, T - 1, T, 0, true,
       false, V::ClockJumped, true, T + 3600},
      {"clock jump without a reason to act is ignored", T + 3600, T - 1, T, 0, true, true,
       V::Continue, true, T - 1},
      {"a 60 s loop gap is no jump", T, T - 120, T - 60, 60, true, true, V::Warn, false, T - 120},
      {"61 s loop gap is a jump", T, T - 120, T - 61, 60, true, true, V::ClockJumped, false, T},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Passed by reference, so each row can see whether CheckSupervision moved it.
    uint32_t lastKey = row.lastKey;
    bool asked = false;
    // The probe only records that it ran; the rows show it is skipped when checking is off or the
    // limit is already exceeded.
    const SupervisionVerdict v =
        CheckSupervision(row.now, lastKey, row.lastLoop, {row.timeout, row.carrierCheck}, [&] {
          asked = true;
          return row.carrier;
        });
    // Compared through their names so a failure prints readable verdicts.
    EXPECT_STREQ(SupervisionVerdictName(v), SupervisionVerdictName(row.verdict));
    EXPECT_EQ(asked, row.carrierAsked);
    EXPECT_EQ(lastKey, row.lastKeyAfter);
  }
}

// EnterPopup hands back ScreenLogical as the mode to restore and switches to ScreenPopup;
// LeavePopup puts back whatever it is given, so mode shows whether the warning restored the
// screen.
class FakeHost : public PopupScreenHost {
 public:
  uint8_t EnterPopup() override {
    mode = ScreenPopup;
    return ScreenLogical;
  }
  void LeavePopup(uint8_t saved) override { mode = saved; }
  uint8_t ReadAnswer() override { return 0; }
  uint8_t mode = ScreenLogical;
};

TEST(Supervision, InactivityWarning) {
  struct Case {
    const char* name;
    int answerOnTry;  // 0 = never
    bool answered;
    // Tries expected, which is also the dot count on row 6; the ten-try rows show the warning
    // gives up after ten.
    int dots;
  };
  const Case cases[] = {
      {"answered on the first try", 1, true, 1},
      {"a byte during the tenth try still counts", 10, true, 10},
      {"no answer", 0, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupCanvas canvas;
    FakeHost host;
    int tries = 0;
    // Called once per try; each call checks the popup is up and answers true on the try numbered
    // answerOnTry.
    const bool answered = RunInactivityWarning(canvas, host, [&] {
      EXPECT_EQ(host.mode, ScreenPopup);
      return ++tries == c.answerOnTry;
    });
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(tries, c.dots);
    EXPECT_EQ(host.mode, ScreenLogical) << "screen mode restored";
    std::string row1 = canvas.RowText(1), row4 = canvas.RowText(4), row6 = canvas.RowText(6);
    EXPECT_EQ(row1.substr(0, 25), "Inactivity timeout timer ");
    EXPECT_EQ(canvas.RowText(2).substr(0, 25), "======================== ");
    EXPECT_EQ(row4.substr(0, 67),
              "If you don't press a key within ten seconds you will be logged off ");
    // For example, an answer on try 10 leaves ten dots and a blank at the start of row 6.
    EXPECT_EQ(row6.substr(0, static_cast<size_t>(c.dots) + 1), std::string(static_cast<size_t>(c.dots), '.') + " ")
        << "the dots form one growing row";
  }
}

}  // namespace
