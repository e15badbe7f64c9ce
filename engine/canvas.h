// SPDX-License-Identifier: MIT
// PopupCanvas: the remote-only 80 x 24 text screen (character/attribute cells) that the
// service, help, status, chat, task-list and warning screens draw on and the screen
// capture sends instead of the session's screen. MenuBox and InputBox are the two
// dialog elements drawn on it, as state machines fed one key byte at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/servicerequest.h"

namespace telmox {

enum PopupColour : int { ColourText = 0, ColourFrame = 1, ColourBar = 2 };

// Code page 437 frame characters.
inline constexpr uint8_t kFrameTopLeft = 0xC9, kFrameHorizontal = 0xCD, kFrameTopRight = 0xBB,
                         kFrameVertical = 0xBA, kFrameBottomLeft = 0xC8,
                         kFrameBottomRight = 0xBC;

class PopupCanvas {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 24;
  static constexpr int kBytes = kColumns * kRows * 2;  // 3840

  PopupCanvas();

  // ColourText 0x31, ColourFrame 0x1F, ColourBar 0x71; other indexes change nothing.
  void SetPopupColour(int index);
  uint8_t Attribute() const;

  // Blanks in the current attribute everywhere; cursor to column 1, row 1.
  void Clear();
  // 1-based; the column is kept within 1..80 and the row within 1..25 (row 25 is below
  // the screen: nothing written there is stored).
  void GotoXY(int column, int row);
  // BS moves one cell left without erasing (column 1 -> column 80 of the row above);
  // any other byte is stored with the current attribute and the cursor advances
  // (column 80 -> column 1 of the next row). No scrolling.
  void WriteChar(uint8_t ch);
  void WriteString(std::string_view s);  // stops at a NUL
  // width > 0: right-justified in width columns; width < 0: left-justified in -width.
  void WritePadded(std::string_view s, int width);
  void WriteRepeated(uint8_t ch, int n);
  void NewLine();           // column 1 of the next row; nothing on row 24
  void ClearToEndOfRow();   // blanks to the end of the row; the cursor stays

  // Read-out for the screen capture: a copy of the 3840-byte cell buffer and the cursor.
  void Snapshot(uint8_t* cells, int& column, int& row) const;
  int CursorColumn() const;
  int CursorRow() const;
  uint8_t CharAt(int column, int row) const;
  uint8_t AttrAt(int column, int row) const;
  std::string RowText(int row) const;  // the row's 80 characters

  // The whole canvas (cells, attribute, cursor), so a pop-up drawn over another can put
  // back what it covered.
  struct Saved {
    std::vector<uint8_t> cells;
    uint8_t attribute = 0;
    int column = 1;
    int row = 1;
  };
  Saved Save() const;
  void Restore(const Saved& saved);
  // Called after every drawing operation (the screen thread's change notice).
  void SetOnChange(std::function<void()> onChange);

 private:
  void Put(uint8_t ch);
  void Changed();
  // Every operation takes the lock: the drawing thread and the screen capture share
  // the canvas.
  mutable std::mutex mu_;
  uint8_t cells_[kBytes];
  uint8_t attribute_;
  int column_ = 1;
  int row_ = 1;
  std::function<void()> onChange_;
};

inline constexpr uint16_t kMenuCancelled = 0;
inline constexpr uint16_t kMenuNextPage = 0xFFFF;
inline constexpr uint16_t kMenuPreviousPage = 0xFFFE;
inline constexpr uint8_t kMenuAllowPrevious = 1;  // pageFlags bits
inline constexpr uint8_t kMenuAllowNext = 2;

// A lettered list in a frame. Draw once, then give it each byte ReadPopupKey returns
// (an extended key is the byte 0 followed by its scan code) until Key has a result:
// 0 cancelled with Esc, 1..count the chosen item, kMenuNextPage / kMenuPreviousPage.
//   MenuBox menu(canvas, title, x, y, flags, items);
//   menu.Draw();
//   for (;;) { ReadPopupKey(c, false); if (auto r = menu.Key(c)) return *r; }
class MenuBox {
 public:
  static constexpr size_t kMaxItemLength = 40;

  MenuBox(PopupCanvas& canvas, std::string title, int x, int y, uint8_t pageFlags,
          std::vector<std::string> items);

  void Draw();
  [[nodiscard]] std::optional<uint16_t> Key(uint8_t c);

  int Current() const { return current_; }
  int Width() const { return static_cast<int>(maxLen_) + 11; }

 private:
  void DrawRow(int item, bool highlighted);
  std::optional<uint16_t> ScanCode(uint8_t scan);

  PopupCanvas& canvas_;
  std::string title_;
  int x_, y_;
  uint8_t pageFlags_;
  std::vector<std::string> items_;
  size_t maxLen_ = 0;
  int current_ = 1;
  bool awaitingScan_ = false;
};

// A framed box at column x, row y: the title on the bar and in the top border, then the
// lines (each cut to width columns), width columns each; the cursor at the first line.
void DrawTextBox(PopupCanvas& canvas, const std::string& title, int x, int y,
                 const std::vector<std::string>& lines, int width);

// A one-line text field of `width` characters. Draw once, then give it each key byte
// until Key returns true (Enter); Text() is the edited text. There is no cancel.
class InputBox {
 public:
  InputBox(PopupCanvas& canvas, std::string title, int x, int y, std::string text = {},
           int width = 60);

  void Draw();
  [[nodiscard]] bool Key(uint8_t c);
  const std::string& Text() const { return text_; }
  int Width() const { return width_ + 4; }

 private:
  PopupCanvas& canvas_;
  std::string title_;
  int x_, y_;
  std::string text_;
  int width_;
};

// The service menu the ServiceThread shows for RequestServiceMenu. Chat is offered only
// where there is an operator to chat with.
inline constexpr char kServiceMenuTitle[] = "Telmox service functions";
extern const char* const kServiceMenuItems[4];
MenuBox MakeServiceMenu(PopupCanvas& canvas, bool withChat = true);
// The menu's result as the request to serve: 0 -> RequestNone, 1 -> RequestChat,
// 2 -> RequestTaskList, 3 -> RequestSendFiles, 4 -> RequestReceiveFiles (without chat the
// others move up one).
ServiceRequest ServiceMenuChoice(uint16_t result, bool withChat = true);

}  // namespace telmox
