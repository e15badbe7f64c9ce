// SPDX-License-Identifier: MIT
// The remote input decoder: turns the caller's bytes (plain characters and the
// ESC key-letter protocol) into key packets and engine commands. Pure: no link, no
// locks, no clock; the RemoteInputThread reads bytes, passes the time in, injects the
// keys it gets back and applies the commands to the shared state.
#pragma once
#include <cstdint>

#include "common/keypacket.h"
#include "engine/servicerequest.h"

namespace telmox {

// Modifier that shifted F-key letters, cursor/editing letters, ANSI cursor keys and
// BackTab take; set by ESC s / ESC l / ESC a and kept until changed.
enum class FkeyMode : uint8_t { Shift = 0, Ctrl = 1, Alt = 2 };

// Effects of an escape command that are not keys; the thread applies them.
enum class InputCommand : uint8_t {
  None,
  ShowKeyHelp,       // escape time-out: run the key help screen, Feed its answer byte
  RequestService,    // DecodedInput::service goes to the service thread
  ShowStatus,        // run the status screen on this thread
  ToggleBinaryMode,  // under globalLock: binaryMode := NextBinaryMode(..); forceUpdate := on
  ForceUpdate,       // under globalLock: forceUpdate := on
  LogicalScreen,     // under globalLock: screenMode := ScreenLogical
  CtrlBreak,         // Ctrl-Break signal to childPid
  TerminateSession,  // forced exit
  AntiBlockOn,       // under globalLock: antiBlock := on
  AntiBlockOff,      // under globalLock: antiBlock := off
  PrinterAck,        // printerAck := 1, then clear printerAckEvent
  PrinterNak,        // printerAck := 0, then clear printerAckEvent
};

const char* InputCommandName(InputCommand c);

// Outcome of one byte (or of a time-out check): at most one key, at most one command.
struct DecodedInput {
  bool hasKey = false;
  KeyPacket press{};    // inject press, then release; same timeMs
  KeyPacket release{};
  InputCommand command = InputCommand::None;
  ServiceRequest service = RequestNone;  // with InputCommand::RequestService
};

// Sets charCode, scanCode (from ScanCodeTable) and shiftState of a character key:
// Ctrl for control characters other than CR, TAB and BS (ESC included), right Shift
// for 'A'..'Z'. Other fields are left alone.
void BuildCharPacket(KeyPacket& packet, uint8_t c);

// The binary-mode toggle of ESC b: serial links never run in binary mode.
inline bool NextBinaryMode(bool current, bool linkIsPipe) { return linkIsPipe && !current; }

// The time the decoder is given: the seconds clock (time of the last byte, escape
// time-out) and the millisecond counter (key time stamps).
struct InputTime {
  uint32_t seconds = 0;
  uint32_t millis = 0;
};

// How the RemoteInputThread drives it, per loop pass:
//   supervision check (engine/supervise.h) on decoder.lastKeyTime / lastLoopTime;
//   decoder.lastLoopTime = now.seconds;
//   if a byte b was read:   Apply(decoder.Feed(b, now, allowTaskSwitch));
//   else:                   DecodedInput t = decoder.Timeout(now);
//                           if (t.command == InputCommand::ShowKeyHelp)
//                             Apply(decoder.Feed(ShowKeyHelp(...), now, allowTaskSwitch));
// where Apply injects press then release when hasKey and carries out the command.
class RemoteInputDecoder {
 public:
  explicit RemoteInputDecoder(uint32_t nowSeconds = 0);

  // Decodes one received byte (also the key help screen's answer). Records the byte's
  // time as lastKeyTime. allowTaskSwitch gates ESC TAB, p, c and Ctrl-C.
  [[nodiscard]] DecodedInput Feed(uint8_t b, InputTime now, bool allowTaskSwitch);

  // Escape time-out, run when a read brought no byte: an ESC pending for more than
  // one second asks for the key help screen (command ShowKeyHelp). The escape stays
  // pending, so the answer passed to Feed is decoded as its command byte.
  [[nodiscard]] DecodedInput Timeout(InputTime now) const;

  FkeyMode fkeyMode() const { return fkeyMode_; }
  bool escPending() const { return escPending_; }
  bool ansiBracket() const { return ansiBracket_; }

  // Supervision times (whole seconds); the supervision check reads and resets them.
  uint32_t lastKeyTime = 0;
  uint32_t lastLoopTime = 0;

 private:
  void CommandByte(uint8_t c, uint32_t millis, bool allowTaskSwitch, DecodedInput& out);
  void AnsiFinal(uint8_t c, uint32_t millis, DecodedInput& out);

  bool escPending_ = false;
  bool ansiBracket_ = false;
  FkeyMode fkeyMode_ = FkeyMode::Shift;
};

}  // namespace telmox
