// SPDX-License-Identifier: MIT
// Keys as a Linux virtual console's own keyboard sends them (the kernel's default keymap
// and the "linux" terminal description): F1 is ESC [ [ A, Shift-F1 is F11, Home is
// ESC [ 1 ~, Backspace is DEL. The caller's key packets become these bytes before they
// are typed into a followed console. Pure: no I/O. Not the xterm form (platform/keys.h),
// which the session's own programs read.
#pragma once
#include <string>

#include "common/keypacket.h"

namespace telmox {

// What the console reports about its keyboard (KDGKBMODE, KDGKBMETA) and its cursor-key
// and keypad modes where they are known.
struct LinuxKeyModes {
  bool applicationCursor = false;  // cursor keys as ESC O x
  bool applicationKeypad = false;  // keypad Enter as ESC O M
  bool metaBit = false;            // Alt sets bit 7 instead of sending ESC first
  bool unicode = true;             // characters as UTF-8; otherwise one Latin-1 byte
};

// Appends the bytes of a key press. The packet's characters are code page 437 (the
// caller's). Releases, flush packets and keys the console has no bytes for (Alt-F1
// switches consoles, Shift-PageUp scrolls back) give nothing.
void EncodeLinuxKey(const KeyPacket& packet, LinuxKeyModes modes, std::string& out);
std::string EncodeLinuxKey(const KeyPacket& packet, LinuxKeyModes modes = {});

}  // namespace telmox
