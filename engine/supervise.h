// SPDX-License-Identifier: MIT
// Session supervision decisions: whether a silent caller gets the inactivity warning,
// whether a lost carrier ends the session, and the guard against a changed system
// clock. Pure: the RemoteInputThread passes the seconds clock and the carrier test in
// and carries out the verdict (warning screen, TerminateSession).
#pragma once
#include <cstdint>
#include <functional>

#include "engine/canvas.h"
#include "engine/helpstatus.h"

namespace telmox {

struct SupervisionSettings {
  uint32_t inactivityTimeout = 0;  // seconds, 0 = off
  bool carrierCheck = true;
};

enum class SupervisionVerdict : uint8_t {
  Continue,     // nothing to do
  ClockJumped,  // the clock moved by more than a minute: lastKeyTime was set to now
  Warn,         // run the inactivity warning
  Terminate,    // carrier lost: TerminateSession
};

const char* SupervisionVerdictName(SupervisionVerdict v);

// The check at the top of every loop pass (unsigned 32-bit seconds). The carrier test
// is asked only when the caller is not already over the inactivity limit and carrier
// checking is on. The caller sets lastLoopTime := now afterwards, whatever the verdict.
[[nodiscard]] SupervisionVerdict CheckSupervision(uint32_t now, uint32_t& lastKeyTime,
                                                  uint32_t lastLoopTime,
                                                  const SupervisionSettings& settings,
                                                  const std::function<bool()>& carrierPresent);

// A clock change: now differs from the previous pass by more than 60 s either way.
bool ClockJumped(uint32_t now, uint32_t lastLoopTime);

inline constexpr int kInactivityWarningTries = 10;  // one dot and up to 1 s each
inline constexpr char kLostCarrierText[] = "User lost carrier";

// The warning text; the cursor is left where the dots go.
void DrawInactivityWarning(PopupCanvas& canvas);

// The whole warning: draw, switch to the pop-up, then up to ten tries of one dot and
// byteWithinOneSecond() (the byte itself is discarded), then restore the screen mode.
// True when the caller answered: set lastKeyTime := now. False: TerminateSession.
[[nodiscard]] bool RunInactivityWarning(PopupCanvas& canvas, PopupScreenHost& host,
                                        const std::function<bool()>& byteWithinOneSecond);

}  // namespace telmox
