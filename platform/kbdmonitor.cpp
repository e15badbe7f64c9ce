// SPDX-License-Identifier: MIT
#include "platform/kbdmonitor.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/cp437.h"
#include "platform/clock.h"

namespace telmox {

// LocalTerminal keeps its termios in a 128-byte buffer; the build fails where the structure would
// not fit.
static_assert(sizeof(termios) <= 128, "saved terminal state fits");

// Only stores the writer and the handle; nothing is read until Read.
ApiRet KeyboardMonitor::Open(SessionWriter toSession, Handle operatorIn) {
  toSession_ = std::move(toSession);
  in_ = operatorIn;
  return ApiRet::Ok;
}

// Drops decoded items not yet returned; the terminal handle and the decoder's state stay.
void KeyboardMonitor::Close() {
  std::lock_guard<std::mutex> l(mu_);
  pending_.clear();
  pendingPos_ = 0;
}

ApiRet KeyboardMonitor::Read(MonitorItem* item, int timeoutMs, int wakeFd) {
  Clock& clock = SystemClock();
  const uint32_t start = clock.Millis();
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      // Items decoded from one read are handed out one per call through pendingPos_; when the last
      // is taken the vector is emptied so it does not grow.
      if (pendingPos_ < pending_.size()) {
        const TerminalInput& in = pending_[pendingPos_++];
        item->isKey = in.kind == TerminalInput::Kind::Key;
        item->packet = in.packet;
        item->raw = in.raw;
        if (pendingPos_ == pending_.size()) {
          pending_.clear();
          pendingPos_ = 0;
        }
        return ApiRet::Ok;
      }
    }
    int wait = timeoutMs;
    // The Millis difference is unsigned, so it stays right across a wrap of the counter; timeoutMs
    // 500 with 120 spent leaves a 380 ms poll.
    if (timeoutMs >= 0) {
      const uint32_t spent = clock.Millis() - start;
      if (spent >= static_cast<uint32_t>(timeoutMs)) return ApiRet::Timeout;
      wait = timeoutMs - static_cast<int>(spent);
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      // While the decoder holds an incomplete sequence the poll ends by its deadline, so Timeout
      // below can finish it even when no further byte comes.
      if (decoder_.Pending()) {
        const uint32_t due = decoder_.MsUntilTimeout(clock.Millis());
        if (wait < 0 || static_cast<int>(due) < wait) wait = static_cast<int>(due);
      }
    }
    // Without a terminal only the wake-up (or the time-out) can end the wait.
    pollfd fds[2] = {{in_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // poll skips negative descriptors, so an in_ or wakeFd of -1 takes no part.
    const int r = poll(fds, 2, wait);
    if (r < 0 && errno == EINTR) continue;
    // The wake-up is checked before input, so it wins when both are ready.
    if (r > 0 && fds[1].revents) return ApiRet::Interrupted;
    // With no terminal a poll time-out only loops back to the time-out check above.
    if (in_ == kNoHandle && r == 0) continue;
    const pollfd& p = fds[0];
    std::lock_guard<std::mutex> l(mu_);
    if (r > 0 && (p.revents & POLLIN)) {
      uint8_t buf[256];
      const ssize_t n = ::read(in_, buf, sizeof buf);
      if (n > 0) {
        decoder_.Feed(buf, static_cast<size_t>(n), clock.Millis(), pending_);
      } else {
        in_ = kNoHandle;  // the terminal went away: no more local keys
      }
    } else if (r > 0) {
      // An error or hang-up without data also ends local input.
      in_ = kNoHandle;
    } else {
      // No byte came before the decoder's deadline, so what it holds is turned into items.
      decoder_.Timeout(clock.Millis(), pending_);
    }
  }
}

ApiRet KeyboardMonitor::Write(const KeyPacket& packet, bool fromLocal) {
  KeyEncoderModes modes;
  modes.cp437Characters = !fromLocal;
  // The mode flags are atomic, so SetModes on another thread needs no lock here.
  modes.applicationCursor = appCursor_.load();
  modes.applicationKeypad = appKeypad_.load();
  std::string bytes;
  EncodeKey(packet, modes, bytes);
  // A packet that encodes to nothing, or a monitor opened without a writer, gives Ok with nothing
  // sent.
  if (bytes.empty() || !toSession_) return ApiRet::Ok;
  return toSession_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

ApiRet KeyboardMonitor::WriteRaw(const std::string& raw) {
  if (raw.empty() || !toSession_) return ApiRet::Ok;
  return toSession_(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

void KeyboardMonitor::FlushInput() {
  std::lock_guard<std::mutex> l(mu_);
  pending_.clear();
  pendingPos_ = 0;
  // tcflush also discards bytes still in the kernel's input queue; a partial sequence inside the
  // decoder stays.
  if (in_ != kNoHandle && isatty(in_)) (void)tcflush(in_, TCIFLUSH);
}

void KeyboardMonitor::SetModes(KeyEncoderModes modes) {
  appCursor_.store(modes.applicationCursor);
  appKeypad_.store(modes.applicationKeypad);
}

bool LocalTerminal::Acquire(Handle fd) {
  termios t;
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  // The settings are saved before cfmakeraw changes t, so Restore brings back the terminal as it
  // was.
  std::memcpy(saved_, &t, sizeof t);
  cfmakeraw(&t);
  // VMIN 1 with VTIME 0: a read blocks until at least one byte is there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // On failure active_ stays false, so Restore does nothing.
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  fd_ = fd;
  active_ = true;
  return true;
}

void LocalTerminal::Restore() {
  // After one restore active_ is false, so further calls change nothing.
  if (!active_) return;
  termios t;
  std::memcpy(&t, saved_, sizeof t);
  (void)tcsetattr(fd_, TCSANOW, &t);
  active_ = false;
}

namespace {

// PC colour (bit 0 blue, bit 2 red) to the ANSI colour number (bit 0 red, bit 2 blue).
int AnsiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

// Each sequence starts with 0 so nothing of the previous attribute carries over; bit 3 gives bold
// and bit 7 blink. 0x1E gives "\x1b[0;1;33;44m".
void AppendSgr(uint8_t attr, std::string& out) {
  out += "\x1b[0;";
  if (attr & 0x08) out += "1;";
  if (attr & 0x80) out += "5;";
  out += "3" + std::to_string(AnsiColour(attr & 7));
  out += ";4" + std::to_string(AnsiColour((attr >> 4) & 7)) + "m";
}

// A CP437 character for a terminal that takes one byte per character.
char ByteOf(uint8_t c) {
  // Printable ASCII passes unchanged.
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  switch (c) {
    // Frame-drawing characters become ASCII lookalikes.
    case 0xC9: case 0xBB: case 0xC8: case 0xBC: case 0xDA: case 0xBF: case 0xC0: case 0xD9:
      return '+';
    case 0xCD: return '=';
    case 0xC4: return '-';
    case 0xBA: case 0xB3: return '|';
    default: break;
  }
  // Other characters give their Latin-1 byte when the Unicode value is in 0xA0-0xFF; NUL becomes a
  // space, anything else '?'.
  const char32_t u = Cp437ToUnicode(c);
  return u >= 0xA0 && u <= 0xFF ? static_cast<char>(u) : (c == 0 ? ' ' : '?');
}

}  // namespace

bool LocaleIsUtf8() {
  // The first non-empty variable decides, in the order LC_ALL, LC_CTYPE, LANG, upper-cased so
  // "en_US.utf8" matches as "UTF8"; an LC_ALL of "C" gives false whatever LANG says.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = getenv(name);
    if (v == nullptr || *v == 0) continue;
    std::string s(v);
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s.find("UTF-8") != std::string::npos || s.find("UTF8") != std::string::npos;
  }
  return false;
}

std::string PcCellsToTerminal(const uint8_t* cells, int rows, int columns, int cursorRow,
                              int cursorCol, bool utf8) {
  std::string out;
  out.reserve(static_cast<size_t>(rows) * static_cast<size_t>(columns) * 2 + 256);
  // -1 matches no attribute byte, so the first cell always emits SGR; after that a sequence is
  // written only when the attribute changes, also across rows.
  int attr = -1;
  for (int r = 0; r < rows; ++r) {
    // Each row begins with an absolute 1-based cursor move, so the picture does not depend on line
    // wrapping.
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < columns; ++c) {
      const size_t at = static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c);
      // Cells are two bytes, character then attribute, row after row.
      const uint8_t* cell = cells + 2 * at;
      if (cell[1] != attr) {
        attr = cell[1];
        AppendSgr(cell[1], out);
      }
      if (!utf8) {
        out += ByteOf(cell[0]);
      } else if (cell[0] >= 0x20 && cell[0] < 0x7F) {
        out += static_cast<char>(cell[0]);
      } else if (cell[0] == 0) {
        out += ' ';
      } else {
        char buf[4];
        // Cp437ToUtf8 returns how many bytes it put in buf.
        out.append(buf, Cp437ToUtf8(cell[0], buf));
      }
    }
  }
  // The 0-based cursor position becomes 1-based.
  out += "\x1b[0m\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorCol + 1) + "H";
  return out;
}

void LocalOperatorScreen::Attach(Handle out, SnapshotSource session, bool utf8) {
  std::lock_guard<std::mutex> l(mu_);
  out_ = out;
  session_ = std::move(session);
  utf8_ = utf8;
  // The session's picture starts at the top left of a terminal in a known state, whatever
  // was on it before (host mode's windows, an earlier session's modes).
  WriteAll(std::string(kOperatorTerminalReset));
}

// Partial writes continue and EINTR retries; any other failure or a zero write drops the rest.
// With out_ at kNoHandle nothing is written.
void LocalOperatorScreen::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && out_ != kNoHandle) {
    const ssize_t w = ::write(out_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

void LocalOperatorScreen::SessionOutput(const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  if (!popup_) {
    WriteAll(std::string(reinterpret_cast<const char*>(bytes), n));
    return;
  }
  // When the held output would pass holdLimit it is discarded and no more is kept; ClosePopup then
  // redraws from the console's cells. With the 1 MiB default, 1000000 held plus 60000 new
  // overflows.
  if (held_.size() + n > holdLimit) {
    overflow_ = true;
    held_.clear();
  }
  if (!overflow_) held_.append(reinterpret_cast<const char*>(bytes), n);
}

bool LocalOperatorScreen::OpenPopup() {
  std::lock_guard<std::mutex> l(mu_);
  if (out_ == kNoHandle || popup_) return false;
  ConsoleSnapshot snap;
  // The snapshot records whether the program's alternate screen was on, which decides how
  // ClosePopup gives the picture back.
  if (session_) session_(snap);
  sessionAlternate_ = snap.alternateScreen;
  popup_ = true;
  overflow_ = false;
  held_.clear();
  // The pop-up on the terminal's alternate screen, which keeps the session's picture.
  WriteAll("\x1b[?1049h\x1b[0m\x1b[H\x1b[2J\x1b[?25h");
  return true;
}

void LocalOperatorScreen::DrawPopup(const uint8_t* cells, int rows, int columns, int cursorRow,
                                    int cursorCol) {
  std::lock_guard<std::mutex> l(mu_);
  if (!popup_) return;
  WriteAll(PcCellsToTerminal(cells, rows, columns, cursorRow, cursorCol, utf8_));
}

void LocalOperatorScreen::Repaint() {
  ConsoleSnapshot snap;
  if (session_) session_(snap);
  // Closing the pop-up left the alternate screen, so a program that was on it is put back there
  // before drawing.
  if (snap.alternateScreen) WriteAll("\x1b[?1049h");
  std::string bytes = "\x1b[0m\x1b[2J";
  // A snapshot with no columns gives only a cleared screen.
  if (snap.columns != 0)
    bytes += PcCellsToTerminal(snap.cells.data(), snap.rows, snap.columns, snap.cursorRow,
                               snap.cursorCol, utf8_);
  WriteAll(bytes);
}

void LocalOperatorScreen::ClosePopup() {
  std::lock_guard<std::mutex> l(mu_);
  if (!popup_) return;
  popup_ = false;
  // Leaving the alternate screen shows the picture from before the pop-up; the held output then
  // brings it up to date.
  WriteAll("\x1b[0m\x1b[?1049l");
  if (sessionAlternate_ || overflow_) {
    Repaint();
  } else {
    WriteAll(held_);
  }
  held_.clear();
  // Frees the held buffer's memory, which may have grown to holdLimit.
  held_.shrink_to_fit();
  // The pop-up showed the cursor; the session may have it hidden.
  ConsoleSnapshot snap;
  if (session_) session_(snap);
  WriteAll(snap.cursorVisible ? "\x1b[?25h" : "\x1b[?25l");
}

void LocalOperatorScreen::Bell() {
  std::lock_guard<std::mutex> l(mu_);
  // Written under mu_ so the bell never lands inside another write to this screen.
  WriteAll("\a");
}

}  // namespace telmox
