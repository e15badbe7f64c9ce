// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/canvas.h"

using namespace telmox;

namespace {

// Frame characters in code page 437, to write expected rows readably.
const std::string TL = "\xC9", H = "\xCD", TR = "\xBB", V = "\xBA", BL = "\xC8", BR = "\xBC";
// Appends s to itself n times, so Rep(H, 3) gives three frame bytes; n of zero or less gives an
// empty string.
std::string Rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
// Takes the 1-based, inclusive columns from..to of a row. For example, Cols(c, 3, 2, 33) is
// substr(1, 32), which is 32 cells. substr throws if from - 1 lies past the row's end.
std::string Cols(const PopupCanvas& c, int row, int from, int to) {
  return c.RowText(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

TEST(PopupCanvas, WritingMovesTheCursorWithoutScrolling) {
  PopupCanvas c;
  c.SetPopupColour(ColourText);
  c.Clear();
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.CursorRow(), 1);
  // Clear fills every cell with the current attribute, 0x31 for ColourText, down to the
  // bottom-right cell, and homes the cursor to (1, 1).
  EXPECT_EQ(c.AttrAt(80, 24), 0x31);

  c.GotoXY(79, 2);
  c.WriteString("xyz");
  EXPECT_EQ(c.CharAt(79, 2), 'x');
  EXPECT_EQ(c.CharAt(80, 2), 'y');
  EXPECT_EQ(c.CharAt(1, 3), 'z') << "column 80 wraps to the next row";
  // After "xyz" the cursor is at (2, 3). The first BS moves it to (1, 3), and the second crosses
  // back to (80, 2).
  c.WriteChar(0x08);
  c.WriteChar(0x08);
  EXPECT_EQ(c.CursorColumn(), 80);
  EXPECT_EQ(c.CursorRow(), 2) << "BS from column 1 goes to column 80 of the row above";
  EXPECT_EQ(c.CharAt(1, 3), 'z') << "BS does not erase";

  c.GotoXY(80, 24);
  // 'a' fills (80, 24) and leaves the cursor at column 1 of row 25. 'b' is then written on that
  // row, which is not stored. Row 1 still being blank shows that nothing scrolled up.
  c.WriteString("ab");
  EXPECT_EQ(c.CharAt(80, 24), 'a');
  EXPECT_EQ(c.CursorRow(), 25);
  EXPECT_EQ(c.RowText(1), std::string(80, ' ')) << "nothing stored below row 24, no scroll";
  c.GotoXY(5, 24);
  c.NewLine();
  EXPECT_EQ(c.CursorColumn(), 5) << "NewLine on row 24 does nothing";
  c.GotoXY(5, 7);
  c.NewLine();
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.CursorRow(), 8);

  c.GotoXY(0, 99);  // out-of-range positions are kept on (or just below) the screen
  c.WriteChar('q');
  c.GotoXY(1, 1);
  // Backspace at the top-left cell has nowhere to go and leaves the cursor in place.
  c.WriteChar(0x08);
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.CursorRow(), 1);

  // The string holds five bytes with a NUL in the middle. Only "ab" reaches the screen, written
  // from (1, 1).
  c.WriteString(std::string("ab\0cd", 5));
  EXPECT_EQ(Cols(c, 1, 1, 4), "ab  ") << "WriteString stops at NUL";
}

TEST(PopupCanvas, PaddingColoursAndClearing) {
  PopupCanvas c;
  c.SetPopupColour(ColourText);
  c.Clear();
  c.GotoXY(1, 1);
  // A positive width right-aligns the text, giving "   abc". A negative width left-aligns it,
  // giving "de  ". A width shorter than the text writes the whole text, so "toolong" takes 7
  // columns and the three writes fill 6 + 4 + 7 = 17 columns.
  c.WritePadded("abc", 6);
  c.WritePadded("de", -4);
  c.WritePadded("toolong", 3);
  EXPECT_EQ(Cols(c, 1, 1, 17), "   abcde  toolong");

  c.SetPopupColour(ColourFrame);
  EXPECT_EQ(c.Attribute(), 0x1F);
  // Index 7 and index -1 both match no colour, so 0x1F from ColourFrame stays.
  c.SetPopupColour(7);
  EXPECT_EQ(c.Attribute(), 0x1F) << "unknown index leaves the attribute";
  c.SetPopupColour(-1);
  EXPECT_EQ(c.Attribute(), 0x1F);
  c.SetPopupColour(ColourBar);
  EXPECT_EQ(c.Attribute(), 0x71);

  c.GotoXY(5, 1);
  // Blanks columns 5 to 80 with the current attribute 0x71 and leaves the cursor at column 5. "bc"
  // at columns 5 and 6 is erased, and columns 1 to 4 keep 0x31.
  c.ClearToEndOfRow();
  EXPECT_EQ(c.CursorColumn(), 5);
  EXPECT_EQ(Cols(c, 1, 1, 6), "   a  ");
  EXPECT_EQ(c.AttrAt(80, 1), 0x71);
  EXPECT_EQ(c.AttrAt(4, 1), 0x31);
  // Writes three '-' from column 5, so the cursor ends at column 8.
  c.WriteRepeated('-', 3);
  EXPECT_EQ(Cols(c, 1, 5, 8), "--- ");

  uint8_t cells[PopupCanvas::kBytes];
  int col = 0, row = 0;
  // The buffer holds two bytes per cell, character then attribute, row by row. Column 5 of row 1
  // is cell 4, at byte offset 8. col and row receive the cursor, here (8, 1).
  c.Snapshot(cells, col, row);
  EXPECT_EQ(cells[2 * 4], '-');
  EXPECT_EQ(cells[2 * 4 + 1], 0x71);
  EXPECT_EQ(col, 8);
  EXPECT_EQ(row, 1);
}

// The screen capture copies the canvas while a screen draws on it (checked by
// ThreadSanitizer builds).
TEST(PopupCanvas, SnapshotWhileDrawing) {
  PopupCanvas c;
  std::thread drawer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Cycles the position through columns 1 to 80 and rows 1 to 24 while the main thread keeps
      // snapshotting.
      c.GotoXY(1 + i % 80, 1 + i % 24);
      c.WriteString("draw");
    }
  });
  uint8_t cells[PopupCanvas::kBytes];
  int col = 0, row = 0;
  for (int i = 0; i < 2000; ++i) {
    c.Snapshot(cells, col, row);
    // However the two threads interleave, a snapshot's cursor column stays at least 1 and its row
    // at most 25, the row just below the screen.
    ASSERT_GE(col, 1);
    ASSERT_LE(row, 25);
  }
  drawer.join();
}

TEST(MenuBox, ServiceMenuGeometry) {
  PopupCanvas c;
  c.SetPopupColour(ColourText);
  c.Clear();
  MenuBox menu = MakeServiceMenu(c);
  menu.Draw();
  // The width is the longest item ("Receive files to host", 21 characters) plus 11: two frame
  // cells, the 4-cell pointer, the 4-cell "D - " and one trailing blank. That gives 32.
  EXPECT_EQ(menu.Width(), 32);
  EXPECT_EQ(c.RowText(1), std::string("Telmox service functions") + std::string(56, ' '));
  EXPECT_EQ(c.AttrAt(1, 1), 0x71);
  EXPECT_EQ(c.AttrAt(80, 1), 0x71);
  // The top edge is built as TL, one H, the title with a blank on each side (26 cells), three H
  // that fill up to 32 cells, then TR.
  EXPECT_EQ(Cols(c, 3, 2, 33), TL + H + " Telmox service functions " + Rep(H, 3) + TR);
  EXPECT_EQ(Cols(c, 4, 2, 33), V + " -> A - Chat                  " + V);
  EXPECT_EQ(Cols(c, 5, 2, 33), V + "    B - Task list             " + V);
  EXPECT_EQ(Cols(c, 6, 2, 33), V + "    C - Send files from host  " + V);
  EXPECT_EQ(Cols(c, 7, 2, 33), V + "    D - Receive files to host " + V);
  EXPECT_EQ(Cols(c, 8, 2, 33), BL + Rep(H, 30) + BR);
  EXPECT_EQ(c.CharAt(1, 3), ' ') << "the box starts at column 2";
  EXPECT_EQ(c.CharAt(34, 3), ' ') << "and is 32 columns wide";
  EXPECT_EQ(c.AttrAt(2, 3), 0x1F);
  // The highlight bar covers the interior, columns 3 to 32, on the current item's row.
  EXPECT_EQ(c.AttrAt(3, 4), 0x71) << "highlight bar";
  EXPECT_EQ(c.AttrAt(32, 4), 0x71);
  EXPECT_EQ(c.AttrAt(33, 4), 0x1F) << "the frame keeps its colour";
  EXPECT_EQ(c.AttrAt(3, 5), 0x1F);
  // Draw leaves the cursor at the start of the highlighted row's interior.
  EXPECT_EQ(c.CursorColumn(), 3);
  EXPECT_EQ(c.CursorRow(), 4);
}

// One key-table case. current is the expected 1-based current item after all keys have been fed.
struct MenuKeysRow {
  const char* name;
  std::vector<uint8_t> keys;
  uint8_t pageFlags;
  std::optional<uint16_t> result;  // from the last key; earlier keys give none
  int current;
};

TEST(MenuBox, Keys) {
  const std::vector<MenuKeysRow> rows = {
      {"Enter chooses the first item", {0x0D}, 0, 1, 1},
      {"Down then Enter selects Task list", {0, 0x50, 0x0D}, 0, 2, 2},
      {"Up on Chat wraps to the last item", {0, 0x48}, 0, std::nullopt, 4},
      {"Up on Chat, then Enter", {0, 0x48, 0x0D}, 0, 4, 4},
      {"Down on the last item wraps to the first", {'d', 0, 0x50}, 0, std::nullopt, 1},
      {"a letter moves without confirming", {'c'}, 0, std::nullopt, 3},
      {"upper-case letter", {'D'}, 0, std::nullopt, 4},
      {"letter past the items does nothing", {'e'}, 0, std::nullopt, 1},
      {"Esc cancels", {'c', 0x1B}, 0, 0, 3},
      {"Up on the first item asks for the previous page", {0, 0x48}, kMenuAllowPrevious,
       kMenuPreviousPage, 1},
      {"Down on the last item asks for the next page", {'d', 0, 0x50}, kMenuAllowNext,
       kMenuNextPage, 4},
      {"PageDown without the flag does nothing", {0, 0x51}, kMenuAllowPrevious, std::nullopt, 1},
      {"PageDown with the flag", {'b', 0, 0x51}, kMenuAllowNext, kMenuNextPage, 2},
      {"PageUp with the flag", {0, 0x49}, kMenuAllowPrevious, kMenuPreviousPage, 1},
      {"scan code 0x1B after 0 is not Esc", {0, 0x1B}, 0, std::nullopt, 1},
      {"other scan codes do nothing", {0, 0x3B, 'x'}, 0, std::nullopt, 1},
  };
  for (const MenuKeysRow& row : rows) {
    SCOPED_TRACE(row.name);
    PopupCanvas c;
    // The menu is placed as the service menu is, so item n sits on row 3 + n with its pointer in
    // columns 3 to 6.
    MenuBox menu(c, "Telmox service functions", 1, 1, row.pageFlags,
                 {"Chat", "Task list", "Send files from host", "Receive files to host"});
    menu.Draw();
    std::optional<uint16_t> result;
    for (size_t i = 0; i < row.keys.size(); ++i) {
      result = menu.Key(row.keys[i]);
      // Only the last key of a case may yield a value; every earlier key must leave the menu open.
      if (i + 1 < row.keys.size()) {
        ASSERT_FALSE(result.has_value()) << "key " << i;
      }
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(menu.Current(), row.current);
    // The highlight is checked only when no result came back, that is while the menu is still
    // being used.
    if (!result) {
      // For example, current 2 puts the bar on row 5.
      const int hl = 3 + row.current;
      EXPECT_EQ(Cols(c, hl, 3, 6), " -> ") << "the current item is highlighted";
      EXPECT_EQ(c.AttrAt(3, hl), 0x71);
      for (int r = 4; r <= 7; ++r) {
        if (r != hl) {
          EXPECT_EQ(Cols(c, r, 3, 6), "    ") << "row " << r;
        }
      }
    }
  }
}

TEST(MenuBox, ServiceMenuChoiceMapsToRequests) {
  // Choice 0 comes from Esc and maps to no request. Items 1 to 4 map in menu order, and a page
  // code maps to none.
  EXPECT_EQ(ServiceMenuChoice(0), RequestNone);
  EXPECT_EQ(ServiceMenuChoice(1), RequestChat);
  EXPECT_EQ(ServiceMenuChoice(2), RequestTaskList);
  EXPECT_EQ(ServiceMenuChoice(3), RequestSendFiles);
  EXPECT_EQ(ServiceMenuChoice(4), RequestReceiveFiles);
  EXPECT_EQ(ServiceMenuChoice(kMenuNextPage), RequestNone);
}

TEST(MenuBox, LongItemsAreCutAndAnEmptyMenuOnlyCloses) {
  PopupCanvas c;
  MenuBox wide(c, "T", 1, 1, 0, {std::string(50, 'x')});
  // The 50-character item is cut to 40, so the width is 40 + 11 = 51.
  EXPECT_EQ(wide.Width(), 40 + 11);
  MenuBox empty(c, "T", 1, 1, 0, {});
  empty.Draw();
  EXPECT_FALSE(empty.Key('a').has_value());
  // With no items, letters are ignored and Enter yields 0, the same value Esc gives.
  EXPECT_EQ(empty.Key(0x0D), std::optional<uint16_t>(0));
}

TEST(InputBox, GeometryAndEditing) {
  PopupCanvas c;
  c.SetPopupColour(ColourText);
  c.Clear();
  InputBox box(c, "Telmox - Files to send", 10, 10);
  box.Draw();
  // The box spans columns 10 to 73 and rows 10 to 12. The field starts at column 12, after the
  // frame and one blank.
  EXPECT_EQ(box.Width(), 64);
  EXPECT_EQ(c.RowText(1), std::string("Telmox - Files to send") + std::string(58, ' '));
  EXPECT_EQ(Cols(c, 10, 10, 73), TL + H + " Telmox - Files to send " + Rep(H, 37) + TR);
  EXPECT_EQ(Cols(c, 11, 10, 73), V + std::string(62, ' ') + V);
  EXPECT_EQ(Cols(c, 12, 10, 73), BL + Rep(H, 62) + BR);
  EXPECT_EQ(c.CursorColumn(), 12);
  EXPECT_EQ(c.CursorRow(), 11);

  // Key returns true only for Enter. "ab" followed by BS leaves "a" and the cursor at column 13.
  EXPECT_FALSE(box.Key('a'));
  EXPECT_FALSE(box.Key('b'));
  EXPECT_FALSE(box.Key(0x08));
  EXPECT_EQ(box.Text(), "a");
  EXPECT_EQ(Cols(c, 11, 12, 14), "a  ");
  EXPECT_EQ(c.CursorColumn(), 13);
  EXPECT_FALSE(box.Key(0x1B)) << "Esc does not cancel";
  EXPECT_FALSE(box.Key(0x01)) << "control bytes are not taken";
  EXPECT_FALSE(box.Key(0x7F)) << "DEL erases like BS";
  EXPECT_FALSE(box.Key(0x08)) << "BS on an empty field";
  EXPECT_EQ(box.Text(), "");
  EXPECT_EQ(c.CursorColumn(), 12);

  // 61 digits are offered, but the field holds 60. The 60th digit, '9', lands at column 12 + 59 =
  // 71.
  for (int i = 0; i < 61; ++i) EXPECT_FALSE(box.Key(static_cast<uint8_t>('0' + i % 10)));
  EXPECT_EQ(box.Text().size(), 60u) << "the 61st character is refused";
  EXPECT_EQ(c.CharAt(71, 11), '9');
  EXPECT_EQ(c.CharAt(72, 11), ' ') << "the blank before the frame is kept";
  EXPECT_EQ(c.CharAt(73, 11), 0xBA);
  // Once the field is full, a further byte is refused as well.
  EXPECT_FALSE(box.Key(0xE9));
  EXPECT_EQ(box.Text().size(), 60u);
  EXPECT_TRUE(box.Key(0x0D));
}

TEST(InputBox, StartTextIsShownOnceAndCut) {
  PopupCanvas c;
  InputBox box(c, "T", 1, 5, "abc", 10);
  box.Draw();
  // A field length of 10 gives a 14-cell box. The start text is drawn after the frame and one
  // blank, so the cursor lands right after "abc" at column 6.
  EXPECT_EQ(Cols(c, 6, 1, 14), V + " abc        " + V);
  EXPECT_EQ(c.CursorColumn(), 6);
  // A start text longer than the field's length is cut to that length.
  InputBox cut(c, "T", 1, 5, std::string(70, 'z'), 60);
  EXPECT_EQ(cut.Text().size(), 60u);
}

}  // namespace
