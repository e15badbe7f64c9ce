// SPDX-License-Identifier: MIT
#include "engine/supervise.h"

namespace telmox {

// Names the supervision verdicts and decides each loop pass whether to warn a silent caller, end
// the session over a lost carrier, or restart the silence count after a clock change. It also
// shows the pop-up warning that waits for a byte.
const char* SupervisionVerdictName(SupervisionVerdict v) {
  switch (v) {
    case SupervisionVerdict::Continue: return "Continue";
    case SupervisionVerdict::ClockJumped: return "ClockJumped";
    case SupervisionVerdict::Warn: return "Warn";
    case SupervisionVerdict::Terminate: return "Terminate";
  }
  return "?";
}

bool ClockJumped(uint32_t now, uint32_t lastLoopTime) {
  // Both unsigned differences must exceed 60. With last 900 and now 1000 they are 100 and
  // 2^32-100, so this is a jump. With last 990 the forward difference is 10, so no jump. With last
  // 1000 and now 990 the backward difference is 10, so no jump either.
  return now - lastLoopTime > 60 && lastLoopTime - now > 60;
}

SupervisionVerdict CheckSupervision(uint32_t now, uint32_t& lastKeyTime, uint32_t lastLoopTime,
                                    const SupervisionSettings& settings,
                                    const std::function<bool()>& carrierPresent) {
  const bool expired =
      settings.inactivityTimeout != 0 && now - lastKeyTime > settings.inactivityTimeout;
  // With a timeout of 300 and the last key at 1000, a pass at 1300 continues and a pass at 1301 is
  // expired.
  if (!expired && (!settings.carrierCheck || carrierPresent())) return SupervisionVerdict::Continue;
  // A jump is checked only once something is due. A changed clock then restarts the silence count
  // instead of warning or ending the session.
  if (ClockJumped(now, lastLoopTime)) {
    lastKeyTime = now;
    return SupervisionVerdict::ClockJumped;
  }
  return expired ? SupervisionVerdict::Warn : SupervisionVerdict::Terminate;
}

void DrawInactivityWarning(PopupCanvas& canvas) {
  canvas.SetPopupColour(ColourText);
  canvas.Clear();
  for (const char* line : {"Inactivity timeout timer", "========================", "",
                           "If you don't press a key within ten seconds you will be logged off",
                           ""}) {
    canvas.WriteString(line);
    canvas.NewLine();
  }
}

bool RunInactivityWarning(PopupCanvas& canvas, PopupScreenHost& host,
                          const std::function<bool()>& byteWithinOneSecond) {
  canvas.SetPopupColour(ColourText);
  canvas.Clear();
  const uint8_t saved = host.EnterPopup();
  DrawInactivityWarning(canvas);
  bool answered = false;
  // The loop stops at the first byte, so an answer in the third second leaves three dots.
  for (int i = 0; i < kInactivityWarningTries && !answered; ++i) {
    canvas.WriteChar('.');
    answered = byteWithinOneSecond();
  }
  host.LeavePopup(saved);
  return answered;
}

}  // namespace telmox
