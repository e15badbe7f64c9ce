// SPDX-License-Identifier: MIT
#include "engine/canvas.h"

#include <algorithm>

namespace telmox {
namespace {

constexpr uint8_t kColourAttributes[] = {0x31, 0x1F, 0x71};  // text, frame, bar
constexpr uint8_t kBs = 0x08, kCr = 0x0D, kEscKey = 0x1B, kDel = 0x7F;
constexpr uint8_t kScanUp = 0x48, kScanDown = 0x50, kScanPageUp = 0x49, kScanPageDown = 0x51;

}  // namespace

// The constructor fills the cells blank in the text attribute. Cells are interleaved, the
// character byte then its attribute byte, so the loop steps by 2 over all 3840 bytes.
PopupCanvas::PopupCanvas() : attribute_(kColourAttributes[ColourText]) {
  for (int i = 0; i < kBytes; i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = attribute_;
  }
}

void PopupCanvas::SetPopupColour(int index) {
  std::lock_guard lock(mu_);
  // An index outside 0..2, the size of kColourAttributes, leaves the attribute as it is.
  if (index >= 0 && index < static_cast<int>(sizeof kColourAttributes))
    attribute_ = kColourAttributes[index];
}

uint8_t PopupCanvas::Attribute() const {
  std::lock_guard lock(mu_);
  return attribute_;
}

void PopupCanvas::Clear() {
  {
    std::lock_guard lock(mu_);
    for (int i = 0; i < kBytes; i += 2) {
      cells_[i] = ' ';
      cells_[i + 1] = attribute_;
    }
    column_ = 1;
    row_ = 1;
  }
  // Changed runs after the scoped lock is released, because Changed locks mu_ itself and
  // std::mutex is not recursive.
  Changed();
}

void PopupCanvas::GotoXY(int column, int row) {
  {
    std::lock_guard lock(mu_);
    column_ = std::clamp(column, 1, kColumns);
    // The row may be 25, one below the screen, where Put stores nothing. For example, GotoXY(90,
    // 0) gives column 80, row 1.
    row_ = std::clamp(row, 1, kRows + 1);
  }
  Changed();
}

// Put takes no lock and sends no notice, so each caller holds mu_ and calls Changed afterwards. BS
// at column 1 of row 3 goes to column 80 of row 2, and at column 1 of row 1 it does nothing.
void PopupCanvas::Put(uint8_t ch) {
  if (ch == kBs) {
    if (column_ > 1) {
      --column_;
    } else if (row_ > 1) {
      column_ = kColumns;
      --row_;
    }
    return;
  }
  // On row 25 bytes are dropped and the cursor stays put. Writing column 80 of row 24 moves the
  // cursor there, so everything written afterwards is lost until a GotoXY.
  if (row_ <= kRows) {
    // Offset example: column 3 of row 2 is ((1 * 80) + 2) * 2 = 164, with its attribute at 165.
    const int at = ((row_ - 1) * kColumns + (column_ - 1)) * 2;
    cells_[at] = ch;
    cells_[at + 1] = attribute_;
    if (++column_ > kColumns) {
      column_ = 1;
      ++row_;
    }
  }
}

void PopupCanvas::WriteChar(uint8_t ch) {
  {
    std::lock_guard lock(mu_);
    Put(ch);
  }
  Changed();
}

void PopupCanvas::WriteString(std::string_view s) {
  {
    std::lock_guard lock(mu_);
    for (char c : s) {
      if (c == '\0') break;
      Put(static_cast<uint8_t>(c));
    }
  }
  Changed();
}

void PopupCanvas::WritePadded(std::string_view s, int width) {
  // The text is cut at its first NUL; when there is none, find returns npos and min keeps the
  // whole size.
  s = s.substr(0, std::min(s.size(), s.find('\0')));
  const int len = static_cast<int>(s.size());
  // For width 10 and "abc", seven blanks come first. For width -10 they follow. A text longer than
  // the width gives a negative count, so nothing is padded and the text is not cut.
  if (width > 0) WriteRepeated(' ', width - len);
  WriteString(s);
  if (width < 0) WriteRepeated(' ', -width - len);
}

void PopupCanvas::WriteRepeated(uint8_t ch, int n) {
  {
    std::lock_guard lock(mu_);
    // When n <= 0 nothing is written, but Changed still runs.
    for (int i = 0; i < n; ++i) Put(ch);
  }
  Changed();
}

void PopupCanvas::NewLine() {
  {
    std::lock_guard lock(mu_);
    // On row 24, or on row 25, the cursor stays where it is; nothing scrolls.
    if (row_ < kRows) {
      column_ = 1;
      ++row_;
    }
  }
  Changed();
}

void PopupCanvas::ClearToEndOfRow() {
  {
    std::lock_guard lock(mu_);
    // This return leaves the scoped block, so Changed is skipped when the cursor is below the
    // screen.
    if (row_ > kRows) return;
    for (int c = column_; c <= kColumns; ++c) {
      const int at = ((row_ - 1) * kColumns + (c - 1)) * 2;
      cells_[at] = ' ';
      cells_[at + 1] = attribute_;
    }
  }
  Changed();
}

void PopupCanvas::Changed() {
  // onChange_ is copied under the lock and called after it is released. The callback can then use
  // canvas methods without deadlocking, and a concurrent SetOnChange cannot change it mid-call.
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    notify = onChange_;
  }
  if (notify) notify();
}

void PopupCanvas::SetOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(onChange);
}

PopupCanvas::Saved PopupCanvas::Save() const {
  std::lock_guard lock(mu_);
  Saved saved;
  saved.cells.assign(cells_, cells_ + kBytes);
  saved.attribute = attribute_;
  saved.column = column_;
  saved.row = row_;
  return saved;
}

void PopupCanvas::Restore(const Saved& saved) {
  {
    std::lock_guard lock(mu_);
    // Cells are restored only from a buffer of exactly kBytes. A default Saved, with empty cells,
    // restores just the attribute and the cursor.
    if (saved.cells.size() == static_cast<size_t>(kBytes)) std::copy(saved.cells.begin(), saved.cells.end(), cells_);
    attribute_ = saved.attribute;
    column_ = saved.column;
    row_ = saved.row;
  }
  Changed();
}

void PopupCanvas::Snapshot(uint8_t* cells, int& column, int& row) const {
  std::lock_guard lock(mu_);
  // The caller's buffer must hold kBytes bytes.
  std::copy(cells_, cells_ + kBytes, cells);
  column = column_;
  row = row_;
}

int PopupCanvas::CursorColumn() const {
  std::lock_guard lock(mu_);
  return column_;
}

int PopupCanvas::CursorRow() const {
  std::lock_guard lock(mu_);
  return row_;
}

uint8_t PopupCanvas::CharAt(int column, int row) const {
  std::lock_guard lock(mu_);
  // Outside the screen, row 25 included, the result is 0.
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 0;
  return cells_[((row - 1) * kColumns + (column - 1)) * 2];
}

uint8_t PopupCanvas::AttrAt(int column, int row) const {
  std::lock_guard lock(mu_);
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 0;
  return cells_[((row - 1) * kColumns + (column - 1)) * 2 + 1];
}

std::string PopupCanvas::RowText(int row) const {
  std::string s;
  // Each CharAt locks separately, so a write from another thread can land mid-row. A row off the
  // screen gives 80 NUL characters.
  for (int c = 1; c <= kColumns; ++c) s += static_cast<char>(CharAt(c, row));
  return s;
}

// --- MenuBox ---------------------------------------------------------------------

MenuBox::MenuBox(PopupCanvas& canvas, std::string title, int x, int y, uint8_t pageFlags,
                 std::vector<std::string> items)
    : canvas_(canvas), title_(std::move(title)), x_(x), y_(y), pageFlags_(pageFlags),
      items_(std::move(items)) {
  for (std::string& item : items_) {
    if (item.size() > kMaxItemLength) item.resize(kMaxItemLength);
    maxLen_ = std::max(maxLen_, item.size());
  }
  // The frame is as wide as the title needs, also where every item is short.
  if (title_.size() > maxLen_ + 6) maxLen_ = title_.size() - 6;
}

void MenuBox::Draw() {
  const int maxLen = static_cast<int>(maxLen_);
  const int count = static_cast<int>(items_.size());
  canvas_.SetPopupColour(ColourBar);
  canvas_.GotoXY(1, 1);
  canvas_.WritePadded(title_, -PopupCanvas::kColumns);

  canvas_.SetPopupColour(ColourFrame);
  canvas_.GotoXY(x_ + 1, y_ + 2);
  canvas_.WriteChar(kFrameTopLeft);
  canvas_.WriteChar(kFrameHorizontal);
  canvas_.WriteChar(' ');
  canvas_.WriteString(title_);
  canvas_.WriteChar(' ');
  // The top border is corner, horizontal, blank, title, blank, then maxLen + 6 - title horizontals
  // and a corner: maxLen + 11 in all, equal to Width(). The count is never negative because of the
  // constructor's title rule.
  canvas_.WriteRepeated(kFrameHorizontal, maxLen + 6 - static_cast<int>(title_.size()));
  canvas_.WriteChar(kFrameTopRight);
  for (int i = 1; i <= count; ++i) {
    // Item i sits on row y + 2 + i, and the bottom border follows on row y + 3 + count.
    canvas_.GotoXY(x_ + 1, y_ + 2 + i);
    canvas_.WriteChar(kFrameVertical);
    DrawRow(i, false);
    canvas_.WriteChar(kFrameVertical);
  }
  canvas_.GotoXY(x_ + 1, y_ + 3 + count);
  canvas_.WriteChar(kFrameBottomLeft);
  // One corner plus maxLen + 9 horizontals plus one corner also spans maxLen + 11.
  canvas_.WriteRepeated(kFrameHorizontal, maxLen + 9);
  canvas_.WriteChar(kFrameBottomRight);
  // The highlight is drawn last, so the cursor ends at the start of the current row. Without items
  // there would be no entry for current_ to draw.
  if (count > 0) DrawRow(current_, true);
}

// The inside of an item row, from the column after the frame: "    A - item" plain,
// " -> A - item" in the bar colour when highlighted.
void MenuBox::DrawRow(int item, bool highlighted) {
  const int row = y_ + 2 + item;
  // x_ + 2 is the column after the left border at x_ + 1. The inside is 4 + 1 + 3 + (maxLen + 1) =
  // maxLen + 9 columns wide, so the right border lines up for every item.
  canvas_.SetPopupColour(highlighted ? ColourBar : ColourFrame);
  canvas_.GotoXY(x_ + 2, row);
  canvas_.WriteString(highlighted ? " -> " : "    ");
  canvas_.WriteChar(static_cast<uint8_t>('A' + item - 1));
  canvas_.WriteString(" - ");
  canvas_.WritePadded(items_[static_cast<size_t>(item - 1)], -(static_cast<int>(maxLen_) + 1));
  if (highlighted) canvas_.GotoXY(x_ + 2, row);
}

std::optional<uint16_t> MenuBox::Key(uint8_t c) {
  const int count = static_cast<int>(items_.size());
  // With no items, byte 0 sets awaitingScan_ and the scan code that follows clears it, ignored.
  // Only Esc or Enter returns, and both give kMenuCancelled.
  if (count == 0) {  // nothing to choose: any key but an extended one closes the menu
    if (awaitingScan_ || c == 0) {
      awaitingScan_ = !awaitingScan_;
      return std::nullopt;
    }
    return c == kEscKey || c == kCr ? std::optional<uint16_t>(kMenuCancelled) : std::nullopt;
  }
  std::optional<uint16_t> result;
  if (awaitingScan_) {
    awaitingScan_ = false;
    result = ScanCode(c);
  } else {
    DrawRow(current_, false);
    if (c == kEscKey) return kMenuCancelled;
    if (c == 0) {
      awaitingScan_ = true;
      return std::nullopt;
    }
    // A letter only moves the bar: with 3 items, 'b' makes item 2 current, and Enter then chooses
    // it. Letters beyond the count change nothing.
    if (c >= 'A' && c < 'A' + count) current_ = c - 'A' + 1;
    else if (c >= 'a' && c < 'a' + count) current_ = c - 'a' + 1;
    else if (c == kCr) return static_cast<uint16_t>(current_);
  }
  if (!result) DrawRow(current_, true);
  return result;
}

std::optional<uint16_t> MenuBox::ScanCode(uint8_t scan) {
  const int count = static_cast<int>(items_.size());
  switch (scan) {
    case kScanUp:
      // Up on item 1 returns kMenuPreviousPage when that is allowed, and otherwise wraps to the
      // last item. Down mirrors this: with 5 items and flags 0, Down on item 5 gives item 1.
      if (current_ > 1) --current_;
      else if (pageFlags_ & kMenuAllowPrevious) return kMenuPreviousPage;
      else current_ = count;
      break;
    case kScanDown:
      if (current_ < count) ++current_;
      else if (pageFlags_ & kMenuAllowNext) return kMenuNextPage;
      else current_ = 1;
      break;
    case kScanPageUp:
      // Page keys act only with their flag; otherwise, like any other scan code, they only
      // re-highlight the row.
      if (pageFlags_ & kMenuAllowPrevious) return kMenuPreviousPage;
      break;
    case kScanPageDown:
      if (pageFlags_ & kMenuAllowNext) return kMenuNextPage;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// --- InputBox --------------------------------------------------------------------

InputBox::InputBox(PopupCanvas& canvas, std::string title, int x, int y, std::string text,
                   int width)
    : canvas_(canvas), title_(std::move(title)), x_(x), y_(y), text_(std::move(text)),
      width_(std::max(width, 1)) {
  // The width is at least 1, and a starting text longer than it is cut.
  if (text_.size() > static_cast<size_t>(width_)) text_.resize(static_cast<size_t>(width_));
}

void DrawTextBox(PopupCanvas& canvas, const std::string& title, int x, int y,
                 const std::vector<std::string>& lines, int width) {
  canvas.SetPopupColour(ColourBar);
  canvas.GotoXY(1, 1);
  canvas.WritePadded(title, -PopupCanvas::kColumns);
  canvas.SetPopupColour(ColourFrame);
  canvas.GotoXY(x, y);
  canvas.WriteChar(kFrameTopLeft);
  canvas.WriteChar(kFrameHorizontal);
  canvas.WriteChar(' ');
  canvas.WriteString(title);
  canvas.WriteChar(' ');
  // The top border has width + 4 columns: corner, horizontal, blank, title, blank, width - 1 -
  // title horizontals, corner. Each line row (border, blank, width, blank, border) and the bottom
  // (corner, width + 2, corner) has the same width, matching InputBox::Width().
  canvas.WriteRepeated(kFrameHorizontal, width - 1 - static_cast<int>(title.size()));
  canvas.WriteChar(kFrameTopRight);
  int row = y + 1;
  for (const std::string& line : lines) {
    canvas.GotoXY(x, row++);
    canvas.WriteChar(kFrameVertical);
    canvas.WriteChar(' ');
    // Each line is cut to width before padding, so it fills exactly width columns.
    canvas.WritePadded(std::string_view(line).substr(0, static_cast<size_t>(width)), -width);
    canvas.WriteChar(' ');
    canvas.WriteChar(kFrameVertical);
  }
  canvas.GotoXY(x, row);
  canvas.WriteChar(kFrameBottomLeft);
  canvas.WriteRepeated(kFrameHorizontal, width + 2);
  canvas.WriteChar(kFrameBottomRight);
  canvas.GotoXY(x + 2, y + 1);
}

void InputBox::Draw() {
  // The field shows the text once, from its left edge, where typing continues.
  DrawTextBox(canvas_, title_, x_, y_, {text_}, width_);
  // The cursor goes after the text: for x 5 and "abc", column 10 of row y + 1.
  canvas_.GotoXY(x_ + 2 + static_cast<int>(text_.size()), y_ + 1);
}

bool InputBox::Key(uint8_t c) {
  if (c == kCr) return true;
  // Deleting relies on the canvas cursor sitting after the text, where Draw and earlier keys leave
  // it. BS moves back, the blank overwrites and advances, and the second BS returns.
  if (c == kBs || c == kDel) {  // DEL is the Backspace key of many terminals
    if (!text_.empty()) {
      text_.pop_back();
      canvas_.WriteChar(kBs);
      canvas_.WriteChar(' ');
      canvas_.WriteChar(kBs);
    }
    return false;
  }
  // Bytes of 0x20 and above are added only while the text is shorter than width; other control
  // bytes are ignored.
  if (c >= 0x20 && text_.size() < static_cast<size_t>(width_)) {
    text_ += static_cast<char>(c);
    canvas_.WriteChar(c);
  }
  return false;
}

// --- The service menu ------------------------------------------------------------

const char* const kServiceMenuItems[4] = {"Chat", "Task list", "Send files from host",
                                          "Receive files to host"};

MenuBox MakeServiceMenu(PopupCanvas& canvas, bool withChat) {
  // Without chat the vector starts one past "Chat", leaving three items. With pageFlags 0, Up and
  // Down wrap and nothing pages.
  return MenuBox(canvas, kServiceMenuTitle, 1, 1, 0,
                 std::vector<std::string>(std::begin(kServiceMenuItems) + (withChat ? 0 : 1),
                                          std::end(kServiceMenuItems)));
}

ServiceRequest ServiceMenuChoice(uint16_t result, bool withChat) {
  // Without chat, item 1 is "Task list", so 1 becomes 2 and maps to RequestTaskList. A cancel (0)
  // stays 0, and the page results 0xFFFF and 0xFFFE become 0 and 0xFFFF, both RequestNone.
  if (!withChat && result != 0) ++result;
  switch (result) {
    case 1: return RequestChat;
    case 2: return RequestTaskList;
    case 3: return RequestSendFiles;
    case 4: return RequestReceiveFiles;
    default: return RequestNone;
  }
}

}  // namespace telmox
