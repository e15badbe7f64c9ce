// SPDX-License-Identifier: MIT
// Which screen the capture sends: the followed physical screen, the session's own
// screen, or the remote-only pop-up canvas of the service screens.
#pragma once
#include <cstdint>

namespace telmox {

enum ScreenModeValue : uint8_t { ScreenPhysical = 0, ScreenLogical = 1, ScreenPopup = 2 };

}  // namespace telmox
