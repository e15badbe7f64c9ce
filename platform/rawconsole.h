// SPDX-License-Identifier: MIT
// DosSessionDriver: what vdmlink asks of a "DOS session", a virtual console whose keyboard
// a program has taken over in raw mode (it reads scan codes) or medium-raw mode (it reads
// Linux key codes): which of the two it reads, bytes typed into its input as its keyboard
// would have sent them, and its cursor and screen size. The session number is the
// console number. LinuxRawConsoles is the real one (TIOCSTI on /dev/tty<N>, the header
// of /dev/vcsa<N>); it needs root. Tests use a fake. The translation of keys into those
// bytes is vdmlink's, not the driver's.
#pragma once
#include <cstdint>
#include <string>

#include "platform/apiret.h"
#include "platform/handle.h"

namespace telmox {

// What a raw keyboard's reader expects.
enum class RawKeyCodes : uint8_t {
  ScanCodes,  // raw: PC scan codes (set 1), make and break, 0xE0 before the grey keys
  KeyCodes,   // medium-raw: Linux key codes, press and press + 0x80 for release
};

class DosSessionDriver {
 public:
  virtual ~DosSessionDriver() = default;
  // How console n's keyboard is read; fails for a console that is no DOS session (its
  // keyboard in translated mode, graphics on its screen, not there, no access).
  virtual ApiRet KeyboardCodes(uint16_t n, RawKeyCodes* codes) = 0;
  // Puts bytes into console n's input as if its keyboard had sent them.
  virtual ApiRet Type(uint16_t n, const std::string& bytes) = 0;
  // Console n's cursor.
  virtual ApiRet Cursor(uint16_t n, uint16_t* row, uint16_t* column) = 0;
  // Console n's screen size.
  virtual ApiRet ScreenSize(uint16_t n, uint16_t* rows, uint16_t* columns) = 0;
};

// The machine's consoles. Consoles that are not allocated are never opened (opening one
// would allocate it), nor is console 0 (the foreground, whichever it is).
class LinuxRawConsoles : public DosSessionDriver {
 public:
  LinuxRawConsoles() = default;
  ~LinuxRawConsoles() override;
  LinuxRawConsoles(const LinuxRawConsoles&) = delete;
  LinuxRawConsoles& operator=(const LinuxRawConsoles&) = delete;

  ApiRet KeyboardCodes(uint16_t n, RawKeyCodes* codes) override;
  ApiRet Type(uint16_t n, const std::string& bytes) override;
  ApiRet Cursor(uint16_t n, uint16_t* row, uint16_t* column) override;
  ApiRet ScreenSize(uint16_t n, uint16_t* rows, uint16_t* columns) override;

 private:
  Handle Tty(uint16_t n);
  ApiRet Header(uint16_t n, uint8_t head[4]);

  uint16_t ttyNumber_ = 0;
  Handle tty_ = kNoHandle;
};

// Whether this process can serve DOS sessions: the consoles are there and it may type
// into them (root, or the capability to administer the system).
bool RawConsolesServe();

}  // namespace telmox
