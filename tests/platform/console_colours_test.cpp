// SPDX-License-Identifier: MIT
// One colour rule for every picture: the session console builds a cell's PC attribute
// from the program's SGR attributes as the Linux console does. A table of pens, and the
// oracle: the same bytes written to the session console and to a real virtual console of
// this machine give the same character/attribute cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/fakes/test_consoles.h"

using namespace telmox;
using telmox::testing::TestConsoles;

namespace {

ConsolePen Pen(uint8_t fg, uint8_t bg, const char* flags = "") {
  ConsolePen p;
  p.foreground = fg;
  p.background = bg;
  for (const char* f = flags; *f; ++f) {
    switch (*f) {
      case 'b':
        p.bold = true;
        break;
      case 'h':
        p.halfBright = true;
        break;
      case 'u':
        p.underline = true;
        break;
      case 'i':
        p.italic = true;
        break;
      case 'k':
        p.blink = true;
        break;
      case 'r':
        p.reverse = true;
        break;
    }
  }
  return p;
}

TEST(ConsoleAttribute, BuiltAsTheLinuxConsoleBuildsIt) {
  struct Row {
    const char* name;
    ConsolePen pen;
    uint8_t attr, erase;
  };
  const std::vector<Row> rows = {
      {"default", Pen(7, 0), 0x07, 0x07},
      {"bold", Pen(7, 0, "b"), 0x0F, 0x07},
      {"reverse", Pen(7, 0, "r"), 0x70, 0x07},
      {"bold reverse keeps the intensity bit in the foreground", Pen(7, 0, "br"), 0x78, 0x07},
      {"bold reverse yellow on blue", Pen(6, 1, "br"), 0x69, 0x16},
      {"half-bright is dark grey", Pen(7, 0, "h"), 0x08, 0x07},
      {"half-bright wins over bold", Pen(7, 0, "hb"), 0x08, 0x07},
      {"half-bright reverse", Pen(7, 0, "hr"), 0x08, 0x07},
      {"underline is cyan", Pen(4, 0, "u"), 0x03, 0x04},
      {"underline reverse", Pen(4, 1, "ur"), 0x31, 0x14},
      {"bold underline", Pen(4, 0, "ub"), 0x0B, 0x04},
      {"italic is green", Pen(7, 0, "i"), 0x02, 0x07},
      {"blink", Pen(7, 0, "k"), 0x87, 0x87},
      {"blink reverse", Pen(7, 0, "kr"), 0xF0, 0x87},
      {"bright foreground", Pen(0x0C, 0), 0x0C, 0x04},
      {"bright foreground reversed", Pen(0x0C, 0, "r"), 0x48, 0x04},
      {"red on green", Pen(4, 2), 0x24, 0x24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ConsoleAttribute(row.pen), row.attr);
    EXPECT_EQ(ConsoleEraseAttribute(row.pen), row.erase);
  }
}

// The SGR combinations of the oracle: each row is written from a reset pen, then erases
// the rest of its line with what is left of the pen.
const char* const kSgrRows[] = {
    "",
    "1",
    "2",
    "4",
    "5",
    "7",
    "1;7",
    "2;7",
    "4;7",
    "5;7",
    "1;4",
    "3",
    "31",
    "1;31",
    "32;44",
    "1;32;44",
    "7;33;41",
    "1;7;33;41",
    "91",
    "94;47",
    "7;91",
    "1;5;36",
    "2;1",
    "1;2",
    "2;91",
    "30;47",
    "1;30",
    "39;49",
    "100",
    "37;40",
    "38;5;196",
    "38;5;8",
    "38;5;3",
    "48;5;21",
    "38;2;255;128;0",
    "48;2;0;200;0",
    "1;7;48;5;9",
    "4;41",
    "7;4;2",
    "35;22",
};

std::string OracleBytes() {
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int row = 1;
  for (const char* sgr : kSgrRows) {
    char head[64];
    std::snprintf(head, sizeof head, "\x1b[%d;1H\x1b[0m\x1b[%sm", row++, sgr);
    out += head;
    out += std::string("Ab\xe2\x94\x80") + sgr + "\x1b[K";
    if (row > 24) break;
  }
  out += "\x1b[0m\x1b[25;1Hend of the oracle";
  return out;
}

TEST(ConsoleColourOracle, SessionAndRealConsoleGiveTheSameCells) {
  const std::string why = TestConsoles::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TestConsoles consoles;
  const uint16_t n = consoles.Allocate();
  ASSERT_NE(n, 0) << "no free console";

  std::string bytes = OracleBytes();
  // The session console, 25 x 80 like the real one.
  Console session;
  ASSERT_EQ(session.Open(25, 80), ApiRet::Ok);
  session.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ConsoleSnapshot snap;
  session.Snapshot(snap);

  std::vector<uint8_t> cells;
  ConsoleGeometry g;
  ASSERT_TRUE(consoles.Read(n, &cells, &g));
  if (g.rows != 25 || g.columns != 80) GTEST_SKIP() << "console is " << g.rows << "x" << g.columns;
  // The console's raw mode: bytes reach the screen exactly as written.
  ASSERT_TRUE(consoles.Write(n, bytes));
  ASSERT_TRUE(
      TestConsoles::WaitUntil([&] { return consoles.Row(n, 24) == "end of the oracle"; }, 5000));
  ASSERT_TRUE(consoles.Read(n, &cells, &g));
  ASSERT_EQ(cells.size(), snap.cells.size());

  int row = 0;
  for (const char* sgr : kSgrRows) {
    SCOPED_TRACE(std::string("SGR ") + sgr);
    for (int c = 0; c < 80; ++c) {
      const size_t i = 2u * (static_cast<size_t>(row) * 80 + static_cast<size_t>(c));
      if (snap.cells[i] != cells[i] || snap.cells[i + 1] != cells[i + 1]) {
        char text[96];
        std::snprintf(text, sizeof text, "column %d: session %02X/%02X, console %02X/%02X", c,
                      snap.cells[i], snap.cells[i + 1], cells[i], cells[i + 1]);
        ADD_FAILURE() << text;
        break;
      }
    }
    if (++row >= 24) break;
  }
}

}  // namespace
