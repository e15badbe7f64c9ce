// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/bytes.h"
#include "engine/screen.h"
#include "tests/engine/screen_fakes.h"
#include "tests/engine/screen_testing.h"

namespace telmox {
namespace {

using testing::CellImage;
using testing::FakePhysical;
using testing::FakeSources;
using testing::RecordingOutput;
using testing::Show;

const std::string ESC = "\x1b";

// A capture over fake sources, started, with the start bytes already taken.
struct Rig {
  explicit Rig(TerminalParams p = DefaultTerminalParams())
      : params(p), capture(params, out, sources, &physical, flags, 8192, 3) {}
  void Start() {
    ASSERT_TRUE(capture.Start());
    startBytes = out.Take();
  }
  // Runs one round and returns what it sent.
  std::string Round() {
    lastIdle = capture.Round();
    return out.Take();
  }

  TerminalParams params;
  RecordingOutput out;
  FakeSources sources;
  FakePhysical physical;
  ScreenFlags flags;
  ScreenCapture capture;
  std::string startBytes;
  bool lastIdle = false;
};

// Text of line n: "line n" and letters that differ from line to line.
std::string LineText(int n) {
  std::string s = "line " + std::to_string(n) + " ";
  for (int i = 0; i < 50; ++i) s += static_cast<char>('a' + (n * 7 + i * 3) % 26);
  return s;
}

// The built-in description as a classic 190-byte parameter file gives it: absolute
// moves (and CR, LF, BS), whole colour sequences, new lines of a scroll cleared.
TerminalParams Classic() {
  const auto image = TerminalParamsImage(DefaultTerminalParams());
  return LoadTerminalParams(image.data(), kTerminalParamsSize);
}

// A screen of distinct text lines starting with line `first`, on grey.
void Lines(CellImage& img, int first) {
  img.Fill(' ', 0x07);
  for (int r = 0; r < img.rows; ++r) img.Text(r, 0, LineText(first + r));
}

TEST(ScreenCaptureTest, StartSendsNulAndInitString) {
  TerminalParams p = DefaultTerminalParams();
  p.initString.text[0] = 'I';
  p.initString.text[1] = 'N';
  p.initString.length = 2;
  Rig rig(p);
  rig.sources.logical.Put(1, 0, ' ', 0x1E);
  rig.Start();
  EXPECT_EQ(Show(rig.startBytes), Show(std::string("\0IN", 3)));
  // The first redraw clears in the colour of row 1, column 0.
  EXPECT_EQ(rig.capture.shadow()[161], 0x1E);
}

TEST(ScreenCaptureTest, FirstRoundRedrawsAndUnchangedRoundIsQuiet) {
  Rig rig;
  rig.sources.logical.Text(0, 0, "hi");
  rig.sources.logicalRow = 0;
  rig.sources.logicalCol = 2;
  rig.Start();
  // Cleared in the colour of row 1 (grey on black), then only the text.
  EXPECT_EQ(Show(rig.Round()), Show(ESC + "[0;40;37m" + ESC + "[2J" + ESC + "[Hhi"));
  EXPECT_FALSE(rig.lastIdle);
  EXPECT_EQ(rig.Round(), "");
  EXPECT_TRUE(rig.lastIdle);
  rig.sources.logicalCol = 5;
  EXPECT_EQ(Show(rig.Round()), Show("   "));  // the blanks it passes, cheaper than a move
  EXPECT_TRUE(rig.lastIdle);
}

TEST(ScreenCaptureTest, BottomRightCellIsNeverSent) {
  Rig rig;
  Lines(rig.sources.logical, 0);
  rig.Start();
  rig.Round();
  rig.sources.logical.Put(24, 79, '#', 0x4F);
  EXPECT_EQ(rig.Round(), "");
  EXPECT_TRUE(rig.lastIdle);
  rig.sources.logicalRow = 3;
  EXPECT_EQ(Show(rig.Round()), Show("\n\n\n"));
}

// A blank shows only its background: a new foreground colour of blanks sends nothing.
TEST(ScreenCaptureTest, InvisibleChangesSendNothing) {
  Rig rig;
  Lines(rig.sources.logical, 0);
  rig.Start();
  rig.Round();
  rig.sources.logical.Put(3, 70, ' ', 0x02);
  rig.sources.logical.Put(24, 70, ' ', 0x0F);
  EXPECT_EQ(rig.Round(), "");
  EXPECT_TRUE(rig.lastIdle);
}

TEST(ScreenCaptureTest, OneLineScrollIsSentAsAScroll) {
  const struct {
    const char* name;
    TerminalParams params;
    std::string expected;
  } rows[] = {
      // Down to the bottom row, a line feed, the new line written where it came in.
      {"built-in", DefaultTerminalParams(),
       ESC + "[19B\n\r" + LineText(25) + ESC + "[6;4H"},
      // Cursor-to-bottom, the line feed, the new line cleared and then written. The old
      // bottom-right cell, now at the end of row 23, is known to show a blank already.
      {"classic", Classic(), ESC + "[999B\n\r" + ESC + "[K" + LineText(25) + ESC + "[6;4H"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.params);
    Lines(rig.sources.logical, 0);
    rig.sources.logicalRow = 5;
    rig.sources.logicalCol = 3;
    rig.Start();
    rig.Round();
    Lines(rig.sources.logical, 1);  // every line moved up, "line 25" is new at the bottom
    EXPECT_EQ(Show(rig.Round()), Show(r.expected));
  }
}

// The old bottom-right cell was never written: after a scroll it is sent when the new
// picture wants something else there than what the remote is known to show (a blank
// since the first clear; the one-line scroll above sends nothing for it).
TEST(ScreenCaptureTest, OldCornerIsSentAfterAScrollWhenItDiffers) {
  Rig rig;
  CellImage& img = rig.sources.logical;
  Lines(img, 0);
  const std::string full = std::string(79, '=') + "#";
  img.Text(24, 0, full);
  rig.Start();
  rig.Round();
  for (int r = 0; r < 23; ++r) img.Text(r, 0, LineText(r + 1));
  img.Text(23, 0, full);
  img.Text(24, 0, LineText(99) + std::string(30, ' '));
  const std::string sent = rig.Round();
  EXPECT_NE(sent.find(ESC + "[24;80H#"), std::string::npos) << Show(sent);
}

TEST(ScreenCaptureTest, ScrollUnderAFixedStatusLine) {
  Rig rig;
  Lines(rig.sources.logical, 0);
  rig.sources.logical.Text(24, 0, std::string(80, ' '), 0x70);
  rig.sources.logical.Text(24, 1, "main.c  line 1", 0x70);
  rig.Start();
  rig.Round();
  // The text window (rows 0-23) scrolls by one; the status line stays.
  CellImage& img = rig.sources.logical;
  for (int r = 0; r < 23; ++r) img.Text(r, 0, LineText(r + 1));
  img.Text(23, 0, LineText(24));
  const std::string sent = rig.Round();
  // The whole screen scrolls: the status line comes in blank in its own colour (the
  // colour last written), so only its text is written, from column 1 after re-sending
  // the blank before it; then the text window's new line over the old status line.
  EXPECT_EQ(Show(sent), Show(ESC + "[24B\n main.c  line 1\r" + ESC + "[A" + ESC + "[40;37m" +
                             LineText(24) + ESC + "[K" + ESC + "[H"));
}

TEST(ScreenCaptureTest, PopupShorterThanTheScreenIsNotScrolled) {
  // A scroll string scrolls all 25 remote rows, so a scrolled 24-row pop-up is redrawn.
  Rig rig;
  rig.flags.screenMode = ScreenPopup;
  Lines(rig.sources.popup, 0);
  rig.Start();
  rig.Round();
  Lines(rig.sources.popup, 1);
  const std::string sent = rig.Round();
  EXPECT_EQ(sent.find(ESC + "[999B"), std::string::npos) << Show(sent);
  // Row 0 is written again, not scrolled in.
  EXPECT_NE(sent.find(LineText(1).substr(5)), std::string::npos) << Show(sent);
  EXPECT_NE(sent.find(LineText(24).substr(6)), std::string::npos) << Show(sent);
}

TEST(ScreenCaptureTest, ShortGapIsSentLongGapIsMoved) {
  struct Row {
    const char* name;
    bool classic;
    int secondCol;
    std::string expected;
  };
  const Row rows[] = {
      {"three unchanged cells", false, 14, ESC + "[6;11HA   B" + ESC + "[H"},
      {"four unchanged cells: as cheap as a move", false, 15, ESC + "[6;11HA    B" + ESC + "[H"},
      {"five unchanged cells", false, 16, ESC + "[6;11HA" + ESC + "[5CB" + ESC + "[H"},
      {"classic: three unchanged cells", true, 14, ESC + "[6;11HA   B" + ESC + "[1;1H"},
      {"classic: six unchanged cells", true, 17, ESC + "[6;11HA      B" + ESC + "[1;1H"},
      {"classic: seven unchanged cells: as cheap as a move", true, 18,
       ESC + "[6;11HA       B" + ESC + "[1;1H"},
      {"classic: eight unchanged cells", true, 19, ESC + "[6;11HA" + ESC + "[6;20HB" + ESC + "[1;1H"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.classic ? Classic() : DefaultTerminalParams());
    rig.Start();
    rig.Round();
    rig.sources.logical.Put(5, 10, 'A');
    rig.sources.logical.Put(5, r.secondCol, 'B');
    EXPECT_EQ(Show(rig.Round()), Show(r.expected));
  }
}

TEST(ScreenCaptureTest, ChangedRunUsesClearToEndOfLine) {
  for (bool classic : {false, true}) {
    SCOPED_TRACE(classic ? "classic" : "built-in");
    Rig rig(classic ? Classic() : DefaultTerminalParams());
    Lines(rig.sources.logical, 100);
    rig.Start();
    rig.Round();
    rig.sources.logical.Text(7, 0, "ab" + std::string(78, ' '));  // line 107 becomes "ab"
    EXPECT_EQ(Show(rig.Round()),
              Show(classic ? ESC + "[8;1Hab" + ESC + "[K" + ESC + "[1;1H"
                           : ESC + "[7Bab" + ESC + "[K" + ESC + "[H"));
  }
}

TEST(ScreenCaptureTest, InsertedAndDeletedCharactersUseTheTerminalStrings) {
  const std::string line = LineText(3);  // row 3, 57 characters
  struct Row {
    const char* name;
    bool xterm;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"one inserted", true, line.substr(0, 10) + "X" + line.substr(10),
       ESC + "[4;11H" + ESC + "[@X" + ESC + "[H"},
      {"two inserted", true, line.substr(0, 10) + "XY" + line.substr(10),
       ESC + "[4;11H" + ESC + "[@" + ESC + "[@XY" + ESC + "[H"},
      {"one deleted", true, line.substr(0, 10) + line.substr(11) + " ",
       ESC + "[4;11H" + ESC + "[P" + ESC + "[H"},
      {"one replaced", true, line.substr(0, 10) + "X" + line.substr(11),
       ESC + "[4;11HX" + ESC + "[H"},
      {"inserted, terminal without the string", false, line.substr(0, 10) + "X" + line.substr(10),
       ESC + "[4;11HX" + line.substr(10) + ESC + "[H"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.xterm ? XtermTerminalParams() : DefaultTerminalParams());
    Lines(rig.sources.logical, 0);
    rig.Start();
    rig.Round();
    rig.sources.logical.Text(3, 0, r.text);
    EXPECT_EQ(Show(rig.Round()), Show(r.expected));
  }
}

TEST(ScreenCaptureTest, ForceUpdateAndModeChangeRedraw) {
  Rig rig;
  rig.Start();
  rig.Round();
  rig.flags.forceUpdate = true;
  std::string sent = rig.Round();
  EXPECT_EQ(sent.rfind(ESC + "[0;40;37m" + ESC + "[2J", 0), 0u) << Show(sent);
  EXPECT_FALSE(rig.flags.forceUpdate.load());
  rig.sources.popup.Text(0, 0, "menu", 0x1F);
  rig.flags.screenMode = ScreenPopup;
  sent = rig.Round();
  EXPECT_EQ(sent.rfind(ESC + "[0;40;37m" + ESC + "[2J", 0), 0u) << Show(sent);
  EXPECT_NE(sent.find(ESC + "[44;1mmenu"), std::string::npos) << Show(sent);
}

TEST(ScreenCaptureTest, BinaryRounds) {
  Rig rig;
  rig.flags.binaryMode = true;
  rig.sources.logical.Text(0, 0, "bin");
  rig.sources.logicalRow = 2;
  rig.sources.logicalCol = 3;
  rig.Start();
  ASSERT_EQ(rig.out.packets.size(), 0u);
  // The first round sends the header and the whole image under one lock ownership.
  rig.capture.Round();
  ASSERT_EQ(rig.out.packets.size(), 1u);
  const std::string& full = rig.out.packets[0];
  ASSERT_EQ(full.size(), 7u + 4000u);
  EXPECT_EQ(Show(full.substr(0, 7)), Show(std::string("\x01\x02\0\x03\0\xa0\x0f", 7)));
  EXPECT_EQ(full.substr(7, 6), "b\x07i\x07n\x07");
  rig.out.Take();
  EXPECT_EQ(rig.Round(), "");
  EXPECT_TRUE(rig.lastIdle);
  rig.sources.logicalCol = 9;
  EXPECT_EQ(Show(rig.Round()), Show(std::string("\x01\x02\0\x09\0\0\0", 7)));
  EXPECT_FALSE(rig.lastIdle);
  rig.sources.logical.Put(24, 79, 'z');  // binary mode sends every cell
  EXPECT_EQ(rig.Round().size(), 7u + 4000u);
}

TEST(ScreenCaptureTest, AntiBlockByteAfterIdleRounds) {
  Rig rig;
  rig.flags.antiBlock = true;
  rig.Start();
  rig.Round();
  rig.capture.AfterDelay();
  EXPECT_EQ(rig.out.Take(), "") << "the redraw round was not idle";
  rig.Round();
  rig.capture.AfterDelay();
  EXPECT_EQ(Show(rig.out.Take()), Show(std::string(1, '\0')));
  ASSERT_TRUE(rig.out.packets.empty());
  rig.sources.logicalRow = 7;
  EXPECT_EQ(Show(rig.Round()), Show(ESC + "[7B"));
  rig.capture.AfterDelay();
  EXPECT_EQ(Show(rig.out.Take()), Show(std::string(1, '\0')));
  rig.flags.antiBlock = false;
  rig.Round();
  rig.capture.AfterDelay();
  EXPECT_EQ(rig.out.Take(), "");
}

TEST(ScreenCaptureTest, PhysicalScreenAndSessionLost) {
  Rig rig;
  rig.flags.screenMode = ScreenPhysical;
  rig.flags.foregroundSession = 1;
  rig.physical.screen.Text(0, 0, "console");
  rig.Start();
  std::string sent = rig.Round();
  EXPECT_NE(sent.find("console"), std::string::npos) << Show(sent);
  EXPECT_EQ(rig.physical.fullReads, 1);
  for (int i = 0; i < 4; ++i) rig.Round();
  EXPECT_EQ(rig.physical.reads, 5);
  EXPECT_EQ(rig.physical.fullReads, 2);  // every third round re-reads fully
  rig.physical.readable = false;
  EXPECT_EQ(rig.Round(), "");

  rig.physical.foreground = 4;  // the followed session left the foreground
  rig.sources.popup.Text(0, 0, "Terminating...");
  sent = rig.Round();
  EXPECT_EQ(rig.sources.lost, 1);
  EXPECT_EQ(rig.flags.screenMode.load(), ScreenPopup);
  EXPECT_EQ(sent.rfind(ESC + "[0;40;37m" + ESC + "[2J", 0), 0u) << Show(sent);
  EXPECT_NE(sent.find("Terminating..."), std::string::npos) << Show(sent);
}

TEST(ScreenCaptureTest, PhysicalModeAtStartFindsSessionLostAndRedraws) {
  Rig rig;
  rig.flags.screenMode = ScreenPhysical;  // foregroundSession still 0
  rig.sources.popup.Text(0, 0, "task list");
  rig.Start();
  std::string sent = rig.Round();
  EXPECT_EQ(rig.sources.lost, 1);
  EXPECT_EQ(sent.rfind(ESC + "[0;40;37m" + ESC + "[2J", 0), 0u) << Show(sent);
  EXPECT_NE(sent.find("task list"), std::string::npos);
}

// Parameter files come from outside: any image must give a working encoder.
TEST(ScreenCaptureTest, AnyParameterFileIsSafe) {
  std::mt19937 rng(9);
  for (int i = 0; i < 300; ++i) {
    uint8_t image[kTerminalParamsExtendedSize];  // with random relative moves and flags
    for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
    image[95] = 0;  // minDigits below 256: padding is sent, not just counted
    TerminalParams p = LoadTerminalParams(image, rng() % (sizeof image + 1));
    Rig rig(p);
    rig.flags.binaryMode = rng() % 4 == 0;
    rig.Start();
    for (int round = 0; round < 4; ++round) {
      CellImage& img = rig.sources.logical;
      for (int k = 0; k < 200; ++k)
        img.Put(static_cast<int>(rng() % 25), static_cast<int>(rng() % 80),
                static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
      if (round == 2) Lines(img, i);
      rig.sources.logicalRow = static_cast<uint16_t>(rng());
      rig.sources.logicalCol = static_cast<uint16_t>(rng());
      rig.Round();
    }
  }
}

TEST(ScreenCaptureTest, CountDiffStopsAtLimit) {
  const uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t b[] = {1, 0, 3, 0, 5, 0, 7, 8, 9, 10, 11, 12};
  const uint8_t c[] = {1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
  EXPECT_EQ(CountDiff(a, b, 12, 10), 3u);
  EXPECT_EQ(CountDiff(a, b, 12, 2), 2u);
  EXPECT_EQ(CountDiff(a, a, 12, 0), 0u);
  EXPECT_EQ(CountDiff(a, c, 12, 10), 2u);  // a difference in the last byte is counted
  EXPECT_EQ(CountDiff(a, c, 12, 1), 1u);
  EXPECT_EQ(CountDiff(a, c, 11, 10), 1u);
}

}  // namespace
}  // namespace telmox
