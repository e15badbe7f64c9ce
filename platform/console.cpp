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

struct Console::Callbacks {
  // Damage and moves only mark rows; the rows are read again at the next snapshot.
  static int Damage(VTermRect rect, void* user) {
    static_cast<Console*>(user)->MarkRows(rect.start_row, rect.end_row);
    return 1;
  }
  static int MoveRect(VTermRect dest, VTermRect, void* user) {
    static_cast<Console*>(user)->MarkRows(dest.start_row, dest.end_row);
    return 1;
  }
  static int MoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    Console* c = static_cast<Console*>(user);
    c->cursorRow_ = static_cast<uint16_t>(pos.row);
    c->cursorCol_ = static_cast<uint16_t>(pos.col);
    c->cursorVisible_ = visible != 0;
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Console*>(user)->cursorVisible_ = val->boolean;
    return 1;
  }
  static void Output(const char* s, size_t len, void* user) {
    static_cast<Console*>(user)->responses_.append(s, len);
  }
  static constexpr VTermScreenCallbacks kScreen = {
      &Damage, &MoveRect, &MoveCursor, &SetTermProp, nullptr, nullptr, nullptr, nullptr};
};


Console::Console() = default;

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
  master_ = m;
  slave_ = s;
  slavePath_ = name;
  rows_ = rows;
  columns_ = columns;
  cells_.assign(2u * rows * columns, 0);
  for (size_t i = 0; i < cells_.size(); i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = kDefaultFg;
  }
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &Callbacks::kScreen, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  dirty_.assign(rows, 1);
  vterm_screen_reset(screen_, 1);
  for (int i = 0; i < 256; ++i) {
    VTermColor c;
    vterm_color_indexed(&c, static_cast<uint8_t>(i));
    vterm_screen_convert_color_to_rgb(screen_, &c);
    palette256_[i] = i < 16 ? kAnsiToPc[i] : NearestPcColour(c.rgb.red, c.rgb.green, c.rgb.blue);
  }
  return ApiRet::Ok;
}

void Console::CloseSlave() {
  if (slave_ != kNoHandle) ::close(slave_);
  slave_ = kNoHandle;
}

ApiRet Console::Pump(int timeoutMs, size_t* got) {
  *got = 0;
  if (master_ == kNoHandle) return ApiRet::InvalidHandle;
  struct pollfd pfd = {master_, POLLIN, 0};
  int ready = ::poll(&pfd, 1, timeoutMs);
  if (ready < 0) return errno == EINTR ? ApiRet::Ok : ApiRetFromErrno(errno);
  if (ready == 0) return ApiRet::Ok;
  uint8_t buf[16384];
  ssize_t n = ::read(master_, buf, sizeof buf);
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
    FeedLocked(bytes, n);
  }
  if (echo_) echo_(bytes, n);
  SendResponses();
}

void Console::FeedLocked(const uint8_t* bytes, size_t n) {
  // Damage collects inside the emulator (scrolls merge) until the next snapshot.
  vterm_input_write(vt_, reinterpret_cast<const char*>(bytes), n);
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

ApiRet Console::WriteInput(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(master_, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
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
  if (!pending.empty()) {
    (void)WriteInput(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
  }
}

void Console::SetEcho(std::function<void(const uint8_t*, size_t)> echo) { echo_ = std::move(echo); }

void Console::Snapshot(ConsoleSnapshot& out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (screen_ != nullptr) {
    vterm_screen_flush_damage(screen_);
    for (int r = 0; r < rows_; ++r) {
      if (dirty_[r]) RefreshRow(r);
    }
    std::fill(dirty_.begin(), dirty_.end(), 0);
  }
  out.cells.assign(cells_.begin(), cells_.end());
  out.rows = rows_;
  out.columns = columns_;
  out.cursorRow = cursorRow_;
  out.cursorCol = cursorCol_;
  out.cursorVisible = cursorVisible_;
}

uint8_t Console::Attribute(const void* p) const {
  const VTermScreenCell& cell = *static_cast<const VTermScreenCell*>(p);
  auto colour = [this](const VTermColor& c, bool isDefault, uint8_t dflt) -> uint8_t {
    if (isDefault) return dflt;
    if (VTERM_COLOR_IS_INDEXED(&c)) return palette256_[c.indexed.idx];
    return NearestPcColour(c.rgb.red, c.rgb.green, c.rgb.blue);
  };
  uint8_t fg = colour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), kDefaultFg);
  uint8_t bg = colour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), kDefaultBg);
  if (cell.attrs.bold) fg |= 0x08;
  if (cell.attrs.reverse) std::swap(fg, bg);
  return static_cast<uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4) | (cell.attrs.blink ? 0x80 : 0));
}

void Console::MarkRows(int startRow, int endRow) {
  for (int r = std::max(startRow, 0); r < endRow && r < rows_; ++r) dirty_[r] = 1;
}

void Console::RefreshRow(int r) {
  VTermScreenCell cell;
  uint8_t* row = cells_.data() + 2u * r * columns_;
  for (int c = 0; c < columns_; ++c) {
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    const uint32_t ch = cell.chars[0];
    row[2 * c] = ch == 0 || ch > 0x10FFFF ? ' ' : UnicodeToCp437(ch, '?');
    row[2 * c + 1] = Attribute(&cell);
  }
}

}  // namespace telmox
