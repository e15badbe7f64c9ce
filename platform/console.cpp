// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/cp437.h"

namespace telmox {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// The sixteen PC text colours, in PC order (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright).
constexpr Rgb kPcPalette[16] = {
    {0, 0, 0},      {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},  {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

// ANSI colour index 0-15 (bit 0 red, bit 2 blue, 8-15 bright) to the PC colour.
constexpr uint8_t kAnsiToPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

constexpr uint8_t kDefaultFg = 7;
constexpr uint8_t kDefaultBg = 0;

// The Linux console's foregrounds for italic, underlined and half-bright text (its
// defaults: green, cyan and dark grey).
constexpr uint8_t kItalicColour = 0x02;
constexpr uint8_t kUnderlineColour = 0x03;
constexpr uint8_t kHalfBrightColour = 0x08;

}  // namespace

uint8_t NearestPcColour(uint8_t r, uint8_t g, uint8_t b) {
  uint8_t best = 0;
  int bestDistance = INT_MAX;
  for (uint8_t i = 0; i < 16; ++i) {
    const int dr = r - kPcPalette[i].r, dg = g - kPcPalette[i].g, db = b - kPcPalette[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

uint8_t ConsoleAttribute(const ConsolePen& pen) {
  uint8_t a = static_cast<uint8_t>((pen.foreground & 0x07) | ((pen.background & 0x07) << 4));
  const bool half = pen.halfBright;
  const bool bold = !half && (pen.bold || (pen.foreground & 0x08));
  // A colour of their own replaces the foreground; reverse then swaps the three colour
  // bits of each side, leaving intensity and blink where they are; blink and bold then
  // flip their bits.
  if (pen.italic) a = static_cast<uint8_t>((a & 0xF0) | kItalicColour);
  else if (pen.underline) a = static_cast<uint8_t>((a & 0xF0) | kUnderlineColour);
  else if (half) a = static_cast<uint8_t>((a & 0xF0) | kHalfBrightColour);
  if (pen.reverse) a = static_cast<uint8_t>((a & 0x88) | ((a >> 4) & 0x07) | ((a & 0x07) << 4));
  if (pen.blink) a ^= 0x80;
  if (bold) a ^= 0x08;
  return a;
}

uint8_t ConsoleEraseAttribute(const ConsolePen& pen) {
  ConsolePen erase;
  erase.foreground = pen.foreground & 0x07;
  erase.background = pen.background;
  erase.blink = pen.blink;
  return ConsoleAttribute(erase);
}

namespace {

// Per-cell bit beside the two snapshot bytes: DECSCA protection, which selective erase
// spares.
constexpr uint8_t kProtected = 0x02;

// The attribute with the screen reversed (DECSCNM), as the console inverts its cells: the
// colours swap, the intensity and blink bits stay where they are.
uint8_t Reversed(uint8_t attr) {
  return static_cast<uint8_t>((attr & 0x88) | ((attr >> 4) & 0x07) | ((attr & 0x07) << 4));
}

// An RGB colour as the console takes it for the foreground: a colour of the eight, plus
// the intensity; for the background: the eight colours by the top bit of each component.
uint8_t ConsoleForeground(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t max = std::max({r, g, b});
  uint8_t hue =
      static_cast<uint8_t>((r > max / 2 ? 4 : 0) | (g > max / 2 ? 2 : 0) | (b > max / 2 ? 1 : 0));
  bool bright = max > 0xAA;
  if (hue == 7 && max <= 0x55) {
    hue = 0;
    bright = true;
  }
  return static_cast<uint8_t>(hue | (bright ? 0x08 : 0));
}
uint8_t ConsoleBackground(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((r & 0x80 ? 4 : 0) | (g & 0x80 ? 2 : 0) | (b & 0x80 ? 1 : 0));
}

// The RGB value the console gives a 256-colour index.
Rgb ConsoleRgbOf256(int i) {
  const auto level = [i](int bit, uint8_t on, uint8_t off) { return uint8_t(i & bit ? on : off); };
  if (i < 8) return Rgb{level(1, 0xAA, 0), level(2, 0xAA, 0), level(4, 0xAA, 0)};
  if (i < 16) return Rgb{level(1, 0xFF, 0x55), level(2, 0xFF, 0x55), level(4, 0xFF, 0x55)};
  if (i < 232) {
    const int k = i - 16;
    return Rgb{uint8_t(k / 36 * 255 / 6), uint8_t(k / 6 % 6 * 255 / 6), uint8_t(k % 6 * 255 / 6)};
  }
  const uint8_t grey = static_cast<uint8_t>(i * 10 - 2312);
  return Rgb{grey, grey, grey};
}

}  // namespace

// Finds the SGR sequences (CSI ... m) in the program's output, which may arrive in any
// pieces, and keeps the one attribute the emulator drops: half-bright (SGR 2), which
// lasts, as on the console, until SGR 0, 1, 22, a bright foreground (90-97) or an
// extended one (38) sets another intensity. Strings (OSC, DCS, ...) are passed over.
class SgrWatch {
 public:
  // The offset just past the next complete SGR sequence in data[0, n), or n.
  size_t Next(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (Byte(data[i])) return i + 1;
    }
    return n;
  }
  bool halfBright() const { return half_; }
  // The emulator reset its pen (RIS).
  void ResetPen() { half_ = false; }

 private:
  enum class State : uint8_t { Ground, Esc, Csi, CsiOther, String, StringEsc };
  static constexpr size_t kMaxParams = 256;

  // True when b ended an SGR sequence (its effect is applied already).
  bool Byte(uint8_t b) {
    if (b == 0x18 || b == 0x1A) {  // CAN, SUB abandon a sequence
      state_ = State::Ground;
      return false;
    }
    switch (state_) {
      case State::Ground:
        if (b == 0x1B) state_ = State::Esc;
        return false;
      case State::Esc:
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = State::String;
        } else if (b != 0x1B) {
          state_ = State::Ground;
        }
        return false;
      case State::Csi:
        if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
          if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
          else state_ = State::CsiOther;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
          if (b != 'm') return false;
          Apply();
          return true;
        } else if (b == 0x1B) {
          state_ = State::Esc;
        } else if (b >= 0x20) {
          state_ = State::CsiOther;  // a leader or an intermediate: not an SGR
        }
        return false;
      case State::CsiOther:
        if (b >= 0x40 && b <= 0x7E) state_ = State::Ground;
        else if (b == 0x1B) state_ = State::Esc;
        return false;
      case State::String:
        if (b == 0x07) state_ = State::Ground;
        else if (b == 0x1B) state_ = State::StringEsc;
        return false;
      case State::StringEsc:
        state_ = b == '\\' ? State::Ground : State::Esc;
        if (state_ == State::Esc) return Byte(b);
        return false;
    }
    return false;
  }

  void Apply() {
    // Parameters separated by ';'; sub-parameters after ':' belong to the one before.
    std::vector<int> p;
    std::vector<bool> hasSub;
    int v = 0;
    bool sub = false;
    for (const char c : params_) {
      if (c == ';') {
        p.push_back(v);
        hasSub.push_back(sub);
        v = 0;
        sub = false;
      } else if (c == ':') {
        sub = true;
      } else if (!sub) {
        v = std::min(v * 10 + (c - '0'), 100000);
      }
    }
    p.push_back(v);
    hasSub.push_back(sub);
    for (size_t i = 0; i < p.size(); ++i) {
      const int a = p[i];
      if (a == 0 || a == 1 || a == 22 || (a >= 90 && a <= 97)) {
        half_ = false;
      } else if (a == 2) {
        half_ = true;
      } else if ((a == 38 || a == 48) && !hasSub[i] && i + 1 < p.size()) {
        if (a == 38) half_ = false;
        // The colour's own numbers are not attributes.
        i += p[i + 1] == 5 ? 1u : p[i + 1] == 2 ? 4u : 0u;
      } else if (a == 38) {
        half_ = false;
      }
    }
  }

  State state_ = State::Ground;
  std::string params_;
  bool half_ = false;
};

namespace {

[[gnu::noinline]] uint8_t Cp437OfOther(uint32_t ch) {
  return ch == 0 || ch > 0x10FFFF ? ' ' : UnicodeToCp437(ch, '?');
}

inline uint8_t Cp437Of(uint32_t ch) {
  if (ch - 0x20 < 0x5F) return static_cast<uint8_t>(ch);  // printable ASCII
  return Cp437OfOther(ch);
}

}  // namespace

// The state layer reports every change of the screen; each lands in the cells at once.
struct Console::Callbacks {
  static Console* Self(void* user) { return static_cast<Console*>(user); }
  // One call per character the program prints: kept short.
  static int PutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    Console* c = Self(user);
    const int columns = c->columns_;
    if (pos.row < 0 || pos.row >= c->rows_ || pos.col < 0 || pos.col >= columns) return 1;
    const size_t i =
        static_cast<size_t>(pos.row) * static_cast<size_t>(columns) + static_cast<size_t>(pos.col);
    uint8_t* cell = c->cells_ + 2 * i;
    uint8_t* extra = c->extra_ + i;
    cell[0] = Cp437Of(info->chars[0]);
    cell[1] = c->penAttr_;
    extra[0] = info->protected_cell ? kProtected : 0;
    // The right half of a double-width character is a blank in the same colours (left
    // unprotected, as the emulator's own screen leaves it).
    if (info->width == 2 && pos.col + 1 < columns) {
      cell[2] = ' ';
      cell[3] = c->penAttr_;
      extra[1] = 0;
    }
    return 1;
  }
  static int MoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    Console* c = Self(user);
    c->cursorRow_ = static_cast<uint16_t>(std::clamp(pos.row, 0, c->rows_ - 1));
    c->cursorCol_ = static_cast<uint16_t>(std::clamp(pos.col, 0, c->columns_ - 1));
    c->cursorVisible_ = visible != 0;
    return 1;
  }
  static int ScrollRect(VTermRect r, int downward, int rightward, void* user) {
    Self(user)->ScrollRect(r.start_row, r.end_row, r.start_col, r.end_col, downward, rightward);
    return 1;
  }
  static int MoveRect(VTermRect dest, VTermRect src, void* user) {
    Self(user)->MoveRect(dest.start_row, dest.start_col, src.start_row, src.start_col,
                         dest.end_row - dest.start_row, dest.end_col - dest.start_col);
    return 1;
  }
  static int Erase(VTermRect r, int selective, void* user) {
    Self(user)->Erase(r.start_row, r.end_row, r.start_col, r.end_col, selective != 0);
    return 1;
  }
  static int InitPen(void* user) {
    Console* c = Self(user);
    c->pen_ = ConsolePen{};
    c->sgr_->ResetPen();
    c->UpdatePen();
    return 1;
  }
  static int SetPenAttr(VTermAttr attr, VTermValue* val, void* user) {
    Console* c = Self(user);
    switch (attr) {
      case VTERM_ATTR_BOLD: c->pen_.bold = val->boolean != 0; break;
      case VTERM_ATTR_UNDERLINE: c->pen_.underline = val->number != 0; break;
      case VTERM_ATTR_ITALIC: c->pen_.italic = val->boolean != 0; break;
      case VTERM_ATTR_BLINK: c->pen_.blink = val->boolean != 0; break;
      case VTERM_ATTR_REVERSE: c->pen_.reverse = val->boolean != 0; break;
      case VTERM_ATTR_FOREGROUND: c->SetPenColour(true, &val->color); break;
      case VTERM_ATTR_BACKGROUND: c->SetPenColour(false, &val->color); break;
      default: return 1;  // strike-through, fonts: the console has no form for them
    }
    c->UpdatePen();
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    Console* c = Self(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: c->cursorVisible_ = val->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN: c->Show(val->boolean ? 1 : 0); break;
      case VTERM_PROP_REVERSE: c->reverseScreen_ = val->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int SetLineInfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user) {
    // A line turned double-width shows its left half only; the right half is blanked.
    Console* c = Self(user);
    if (now->doublewidth && !before->doublewidth) c->Erase(row, row + 1, c->columns_ / 2, c->columns_, false);
    return 1;
  }
  static void Output(const char* s, size_t len, void* user) { Self(user)->output_->append(s, len); }

  static constexpr VTermStateCallbacks kState = {
      &PutGlyph, &MoveCursor, &ScrollRect, &MoveRect, &Erase, &InitPen,
      &SetPenAttr, &SetTermProp, nullptr /* bell */, nullptr /* resize */, &SetLineInfo};
};

Console::Console() : sgr_(std::make_unique<SgrWatch>()) {}

Console::~Console() {
  if (vt_ != nullptr) vterm_free(vt_);
  if (master_ != kNoHandle) ::close(master_);
  if (slave_ != kNoHandle) ::close(slave_);
}

ApiRet Console::Open(uint16_t rows, uint16_t columns) {
  if (vt_ != nullptr || rows == 0 || columns == 0) return ApiRet::InvalidParameter;
  struct winsize ws = {};
  ws.ws_row = rows;
  ws.ws_col = columns;
  char name[PATH_MAX] = {};
  int m = -1, s = -1;
  if (::openpty(&m, &s, name, nullptr, &ws) != 0) return ApiRetFromErrno(errno);
  ::fcntl(m, F_SETFD, FD_CLOEXEC);
  ::fcntl(s, F_SETFD, FD_CLOEXEC);
  // Non-blocking master: emulator replies must never wait on a program that does not
  // read its input while the same thread is the one reading its output.
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  master_ = m;
  slave_ = s;
  slavePath_ = name;
  rows_ = rows;
  columns_ = columns;
  const size_t count = static_cast<size_t>(rows) * columns;
  for (Screen& screen : screens_) {
    screen.cells.resize(2 * count);
    for (size_t i = 0; i < count; ++i) {
      screen.cells[2 * i] = ' ';
      screen.cells[2 * i + 1] = kDefaultFg;
    }
    screen.extra.assign(count, 0);
  }
  Show(0);
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::Output, this);
  state_ = vterm_obtain_state(vt_);
  for (int i = 0; i < 256; ++i) {
    const Rgb c = ConsoleRgbOf256(i);
    foreground256_[i] = i < 16 ? kAnsiToPc[i] : ConsoleForeground(c.r, c.g, c.b);
    background256_[i] = i < 16 ? kAnsiToPc[i] & 0x07 : ConsoleBackground(c.r, c.g, c.b);
  }
  vterm_state_set_callbacks(state_, &Callbacks::kState, this);
  vterm_state_reset(state_, 1);
  return ApiRet::Ok;
}

void Console::CloseSlave() {
  if (slave_ != kNoHandle) ::close(slave_);
  slave_ = kNoHandle;
}

ApiRet Console::Pump(int timeoutMs, size_t* got, int wakeFd) {
  *got = 0;
  if (master_ == kNoHandle) return ApiRet::InvalidHandle;
  // Output already waiting is read at once (the master is non-blocking); otherwise wait.
  uint8_t buf[16384];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n < 0 && errno == EAGAIN) {
    struct pollfd pfd[2] = {{master_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(pfd, 2, timeoutMs);
    if (ready < 0) return errno == EINTR ? ApiRet::Ok : ApiRetFromErrno(errno);
    if (ready == 0 || pfd[1].revents) return ApiRet::Ok;
    n = ::read(master_, buf, sizeof buf);
  }
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return ApiRet::Ok;
    return errno == EIO ? ApiRet::BrokenPipe : ApiRetFromErrno(errno);
  }
  if (n == 0) return ApiRet::BrokenPipe;
  Feed(buf, static_cast<size_t>(n));
  *got = static_cast<size_t>(n);
  return ApiRet::Ok;
}

void Console::Feed(const uint8_t* bytes, size_t n) {
  if (vt_ == nullptr || n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Up to and including each SGR sequence at a time: after it the pen takes what the
    // emulator leaves out (half-bright), before the next character is drawn.
    for (size_t done = 0; done < n;) {
      const size_t upTo = done + sgr_->Next(bytes + done, n - done);
      vterm_input_write(vt_, reinterpret_cast<const char*>(bytes + done), upTo - done);
      if (pen_.halfBright != sgr_->halfBright()) {
        pen_.halfBright = sgr_->halfBright();
        UpdatePen();
      }
      done = upTo;
    }
  }
  if (echo_) echo_(bytes, n);
  SendResponses();
}

void Console::Write(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  Feed(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

ApiRet Console::WriteInput(const uint8_t* bytes, size_t n) { return WriteMaster(bytes, n, true); }

ApiRet Console::WriteMaster(const uint8_t* bytes, size_t n, bool wait) {
  while (n > 0) {
    ssize_t w = ::write(master_, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait) {
        struct pollfd pfd = {master_, POLLOUT, 0};
        (void)::poll(&pfd, 1, -1);
        continue;
      }
      if (errno == EAGAIN) return ApiRet::Ok;  // the rest does not fit: dropped
      return errno == EIO ? ApiRet::BrokenPipe : ApiRetFromErrno(errno);
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return ApiRet::Ok;
}

void Console::SendResponses() {
  std::string pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending.swap(responses_);
  }
  // Replies that do not fit into the program's unread input are dropped.
  if (!pending.empty()) {
    (void)WriteMaster(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), false);
  }
}

void Console::SetEcho(std::function<void(const uint8_t*, size_t)> echo) { echo_ = std::move(echo); }

void Console::Snapshot(ConsoleSnapshot& out) {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t count = static_cast<size_t>(rows_) * columns_;
  out.cells.assign(cells_, cells_ + 2 * count);
  if (reverseScreen_) {
    for (size_t i = 0; i < count; ++i) out.cells[2 * i + 1] = Reversed(cells_[2 * i + 1]);
  }
  out.rows = rows_;
  out.columns = columns_;
  out.cursorRow = cursorRow_;
  out.cursorCol = cursorCol_;
  out.cursorVisible = cursorVisible_;
  out.alternateScreen = alternate_;
}

KeyEncoderModes Console::KeyModes() {
  KeyEncoderModes modes;
  std::lock_guard<std::mutex> lock(mu_);
  if (vt_ == nullptr) return modes;
  // The emulator keeps the modes to itself; the keys it would send tell them. The probe
  // bytes are caught here and never reach the program.
  std::string probe;
  output_ = &probe;
  vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
  modes.applicationCursor = probe == "\x1bOA";
  probe.clear();
  vterm_keyboard_key(vt_, VTERM_KEY_KP_ENTER, VTERM_MOD_NONE);
  modes.applicationKeypad = probe == "\x1bOM";
  output_ = &responses_;
  return modes;
}

void Console::SetPenColour(bool foreground, const void* colour) {
  const VTermColor& c = *static_cast<const VTermColor*>(colour);
  if (foreground) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) pen_.foreground = kDefaultFg;
    else if (VTERM_COLOR_IS_INDEXED(&c)) pen_.foreground = foreground256_[c.indexed.idx];
    else pen_.foreground = ConsoleForeground(c.rgb.red, c.rgb.green, c.rgb.blue);
  } else {
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) pen_.background = kDefaultBg;
    else if (VTERM_COLOR_IS_INDEXED(&c)) pen_.background = background256_[c.indexed.idx];
    else pen_.background = ConsoleBackground(c.rgb.red, c.rgb.green, c.rgb.blue);
  }
}

void Console::UpdatePen() {
  penAttr_ = ConsoleAttribute(pen_);
  eraseAttr_ = ConsoleEraseAttribute(pen_);
}

void Console::Show(int screen) {
  alternate_ = screen == 1;
  cells_ = screens_[screen].cells.data();
  extra_ = screens_[screen].extra.data();
}

void Console::MoveRect(int destRow, int destCol, int srcRow, int srcCol, int height, int width) {
  if (height <= 0 || width <= 0 || destRow < 0 || srcRow < 0 || destCol < 0 || srcCol < 0 ||
      destRow + height > rows_ || srcRow + height > rows_ || destCol + width > columns_ ||
      srcCol + width > columns_) {
    return;
  }
  uint8_t* cells = cells_;
  uint8_t* extra = extra_;
  const size_t cols = columns_;
  const auto at = [cols](int row, int col) {
    return static_cast<size_t>(row) * cols + static_cast<size_t>(col);
  };
  if (width == columns_) {  // whole lines: one block
    const size_t count = static_cast<size_t>(height) * cols;
    std::memmove(cells + 2 * at(destRow, 0), cells + 2 * at(srcRow, 0), 2 * count);
    std::memmove(extra + at(destRow, 0), extra + at(srcRow, 0), count);
    return;
  }
  // Rows in the order that never overwrites a source row before it is moved.
  const bool upward = destRow <= srcRow;
  for (int k = 0; k < height; ++k) {
    const int r = upward ? k : height - 1 - k;
    const size_t d = at(destRow + r, destCol), s = at(srcRow + r, srcCol);
    std::memmove(cells + 2 * d, cells + 2 * s, 2 * static_cast<size_t>(width));
    std::memmove(extra + d, extra + s, static_cast<size_t>(width));
  }
}

void Console::Erase(int startRow, int endRow, int startCol, int endCol, bool selective) {
  startRow = std::max(startRow, 0);
  startCol = std::max(startCol, 0);
  endRow = std::min<int>(endRow, rows_);
  endCol = std::min<int>(endCol, columns_);
  if (startRow >= endRow || startCol >= endCol) return;
  const uint8_t blank[2] = {' ', eraseAttr_};
  const size_t n = static_cast<size_t>(endCol - startCol);
  for (int r = startRow; r < endRow; ++r) {
    const size_t first = static_cast<size_t>(r) * columns_ + static_cast<size_t>(startCol);
    if (selective) {
      for (size_t i = first; i < first + n; ++i) {
        if (extra_[i] & kProtected) continue;
        std::memcpy(cells_ + 2 * i, blank, 2);
        extra_[i] = 0;
      }
    } else {
      for (size_t i = first; i < first + n; ++i) std::memcpy(cells_ + 2 * i, blank, 2);
      std::memset(extra_ + first, 0, n);
    }
  }
}

void Console::ScrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward) {
  startRow = std::max(startRow, 0);
  startCol = std::max(startCol, 0);
  endRow = std::min<int>(endRow, rows_);
  endCol = std::min<int>(endCol, columns_);
  const int height = endRow - startRow, width = endCol - startCol;
  if (height <= 0 || width <= 0) return;
  if (std::abs(downward) >= height || std::abs(rightward) >= width) {
    Erase(startRow, endRow, startCol, endCol, false);
    return;
  }
  // Content moves up by `downward` rows and left by `rightward` columns (negative: the
  // other way); the uncovered strip is erased.
  const int destRow = startRow + std::max(-downward, 0), srcRow = startRow + std::max(downward, 0);
  const int destCol = startCol + std::max(-rightward, 0), srcCol = startCol + std::max(rightward, 0);
  MoveRect(destRow, destCol, srcRow, srcCol, height - std::abs(downward), width - std::abs(rightward));
  if (downward > 0) Erase(endRow - downward, endRow, startCol, endCol, false);
  if (downward < 0) Erase(startRow, startRow - downward, startCol, endCol, false);
  if (rightward > 0) Erase(startRow, endRow, endCol - rightward, endCol, false);
  if (rightward < 0) Erase(startRow, endRow, startCol, startCol - rightward, false);
}

}  // namespace telmox
