// SPDX-License-Identifier: MIT
#include "platform/rawconsole.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace telmox {
namespace {

constexpr uint16_t kMaxConsoles = 63;  // the kernel's MAX_NR_CONSOLES

void CloseHandle(Handle& h) {
  if (h != kNoHandle) ::close(h);
  h = kNoHandle;
}

// sysfs lists vcs<n> only for allocated consoles, so checking it never allocates one.
bool Allocated(uint16_t n) {
  if (n == 0 || n > kMaxConsoles) return false;
  struct stat st {};
  if (::stat("/sys/class/vc", &st) == 0)
    return ::stat(("/sys/class/vc/vcs" + std::to_string(n)).c_str(), &st) == 0;
  // Without sysfs: the kernel's state word, which covers the first 16 consoles.
  const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  vt_stat vs{};
  // v_state is 16 bits wide, with bit n for console n, hence n < 16.
  const bool ok = ::ioctl(fd, VT_GETSTATE, &vs) == 0 && n < 16 && (vs.v_state & (1u << n)) != 0;
  ::close(fd);
  return ok;
}

// Checks CAP_SYS_ADMIN in the effective set, at word CAP_SYS_ADMIN/32 and bit CAP_SYS_ADMIN%32; if
// capget fails, only effective uid 0 counts.
bool MayAdministerSystem() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0;
}

}  // namespace

LinuxRawConsoles::~LinuxRawConsoles() { CloseHandle(tty_); }

// Caches one handle, for the last console asked; asking for another closes it first. Allocated()
// is checked before opening because opening /dev/ttyN would allocate it. O_NOCTTY keeps it from
// becoming this process's terminal.
Handle LinuxRawConsoles::Tty(uint16_t n) {
  if (ttyNumber_ == n && tty_ != kNoHandle) return tty_;
  CloseHandle(tty_);
  ttyNumber_ = n;
  if (!Allocated(n)) return kNoHandle;
  tty_ = ::open(("/dev/tty" + std::to_string(n)).c_str(),
                O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return tty_;
}

ApiRet LinuxRawConsoles::KeyboardCodes(uint16_t n, RawKeyCodes* codes) {
  const Handle h = Tty(n);
  // Allocated but not openable means no access; not allocated means no such console.
  if (h == kNoHandle) return Allocated(n) ? ApiRet::AccessDenied : ApiRet::FileNotFound;
  int mode = K_XLATE, display = KD_TEXT;
  if (::ioctl(h, KDGKBMODE, &mode) != 0) return ApiRetFromErrno(errno);
  if (::ioctl(h, KDGETMODE, &display) != 0) return ApiRetFromErrno(errno);
  // A graphics screen has no text to follow; a translated keyboard takes characters.
  if (display != KD_TEXT) return ApiRet::InvalidFunction;
  if (mode == K_RAW) {
    *codes = RawKeyCodes::ScanCodes;
    return ApiRet::Ok;
  }
  if (mode == K_MEDIUMRAW) {
    *codes = RawKeyCodes::KeyCodes;
    return ApiRet::Ok;
  }
  // Any other keyboard mode, the translated ones included, means the console is no DOS session.
  return ApiRet::InvalidFunction;
}

ApiRet LinuxRawConsoles::Type(uint16_t n, const std::string& bytes) {
  const Handle h = Tty(n);
  if (h == kNoHandle) return ApiRet::AccessDenied;
  // One byte per TIOCSTI; if one fails, the bytes already typed stay in the input.
  for (const char c : bytes)
    if (::ioctl(h, TIOCSTI, &c) != 0) return ApiRetFromErrno(errno);
  return ApiRet::Ok;
}

ApiRet LinuxRawConsoles::Header(uint16_t n, uint8_t head[4]) {
  if (!Allocated(n)) return ApiRet::FileNotFound;
  const int fd = ::open(("/dev/vcsa" + std::to_string(n)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ApiRetFromErrno(errno);
  // rows, columns, cursor column, cursor row
  const ssize_t got = ::pread(fd, head, 4, 0);
  // errno is saved before close can overwrite it; a short read gives ReadFault.
  const int e = errno;
  ::close(fd);
  if (got != 4) return got < 0 ? ApiRetFromErrno(e) : ApiRet::ReadFault;
  return ApiRet::Ok;
}

ApiRet LinuxRawConsoles::Cursor(uint16_t n, uint16_t* row, uint16_t* column) {
  uint8_t head[4];
  if (const ApiRet r = Header(n, head); Failed(r)) return r;
  *row = head[3];
  *column = head[2];
  return ApiRet::Ok;
}

ApiRet LinuxRawConsoles::ScreenSize(uint16_t n, uint16_t* rows, uint16_t* columns) {
  uint8_t head[4];
  if (const ApiRet r = Header(n, head); Failed(r)) return r;
  *rows = head[0];
  *columns = head[1];
  return ApiRet::Ok;
}

// Needs both the right and a working VT_GETSTATE on /dev/tty0, which fails where there are no
// virtual consoles.
bool RawConsolesServe() {
  if (!MayAdministerSystem()) return false;
  const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  vt_stat vs{};
  const bool ok = ::ioctl(fd, VT_GETSTATE, &vs) == 0;
  ::close(fd);
  return ok;
}

}  // namespace telmox
