/*
 * Writes text to a simulated screen and checks where each character lands, where the cursor goes
 * and which rows scroll. It covers control characters, wrapping at column 80, the window that
 * limits scrolling, and the two-step reading of extended keys. Console positions count from 1 with
 * the column first, while videoCellAt counts from 0 with the row first, so the cell at column 80
 * of row 3 is (2, 79).
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/memory/memory.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "tests/support/memory_console.h"

namespace {

struct Position {
  int column, row;
};

// Turns the video layer's row and column, counted from 0, into the order and counting that
// setCursor uses.
Position cursor() {
  int row, column;
  videoGetCursor(row, column);
  return {column + 1, row + 1};
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override { startMemoryConsole(); }
};

TEST_F(Console, LineFeedKeepsColumnCarriageReturnResetsIt) {
  setCursor(1, 1);
  writeStandardOutput("ab\nc");
  EXPECT_EQ(screenRow(2), "  c");
  setCursor(1, 5);
  writeStandardOutput("ab\r\nc");
  EXPECT_EQ(screenRow(6), "c");
}

// The stops are the multiples of 8, and a tab on a stop goes to the next one: 7 to 8, but 8 to 16.
// At column 80 it stays put and does not wrap.
TEST_F(Console, TabStopsAndClampAtEighty) {
  struct Case {
    int from, to;
  } cases[] = {{1, 8}, {7, 8}, {8, 16}, {15, 16}, {79, 80}, {80, 80}};
  for (auto c : cases) {
    setCursor(c.from, 3);
    writeStandardOutput("\t");
    EXPECT_EQ(cursor().column, c.to) << "tab from column " << c.from;
  }
  setCursor(80, 3);
  writeStandardOutput("\tZ");  // written at column 80, then wraps
  EXPECT_EQ(videoCellAt(2, 79).character, 'Z');
  EXPECT_EQ(cursor().column, 1);
  EXPECT_EQ(cursor().row, 4);
}

// The first backspace is at column 1 and has no effect. The second steps back onto the 'b', which
// stays until the 'X' overwrites it.
TEST_F(Console, BackspaceMovesLeftWithoutErasing) {
  setCursor(1, 2);
  writeStandardOutput("\bab\bX");
  EXPECT_EQ(screenRow(2), "aX");
  setCursor(1, 2);
  writeStandardOutput("\b");
  EXPECT_EQ(cursor().column, 1);
}

TEST_F(Console, BellTouchesNeitherScreenNorCursor) {
  setCursor(10, 4);
  writeStandardOutput("\a");
  EXPECT_EQ(memoryBells(), 1);
  EXPECT_EQ(cursor().column, 10);
  EXPECT_EQ(cursor().row, 4);
  EXPECT_EQ(screenText(), "");
}

TEST_F(Console, ControlCodesAreShownAsGlyphs) {
  setCursor(1, 1);
  writeStandardOutput(std::string_view("\x01\x1b\xdb", 3));
  EXPECT_EQ(videoCellAt(0, 0).character, 1);
  EXPECT_EQ(videoCellAt(0, 1).character, 27);
  EXPECT_EQ(videoCellAt(0, 2).character, 0xDB);
}

// The wrap comes as soon as column 80 is written, not with the next character. On the window's
// last row it also scrolls, so the 'y' written on row 23 is found on row 22, index 21.
TEST_F(Console, WrapAtColumnEightyAndScrollOnBottomRow) {
  setWindowBottom(23);
  setCursor(80, 10);
  writeStandardOutput("x");
  EXPECT_EQ(videoCellAt(9, 79).character, 'x');
  EXPECT_EQ(cursor().column, 1);
  EXPECT_EQ(cursor().row, 11);

  setCursor(1, 1);
  writeStandardOutput("top");
  setCursor(80, 23);
  writeStandardOutput("y");  // on the window's last row: scroll, stay on the row
  EXPECT_EQ(cursor().row, 23);
  EXPECT_EQ(cursor().column, 1);
  EXPECT_EQ(videoCellAt(21, 79).character, 'y');
  EXPECT_EQ(screenRow(1), "");  // "top" scrolled away
}

// Rows 24 and 25 lie below the window and must keep both text and attribute while rows 1 to 23
// scroll.
TEST_F(Console, ScrollStaysInsideWindowWithFillAttribute) {
  setCursor(60, 24);
  reverseVideo();
  writeStandardOutput(" Pelto ");
  setWindowBottom(23);
  setCursor(1, 25);
  normalVideo();
  writeStandardOutput("row25");
  setCursor(1, 1);
  writeStandardOutput("first");
  setCursor(1, 23);
  writeStandardOutput("last");
  // Set just before the line feed, because the new row is filled with the attribute in force at
  // the scroll, not with that of the text above it.
  reverseVideo();
  writeStandardOutput("\n");
  EXPECT_EQ(screenRow(22), "last");
  EXPECT_EQ(screenRow(1), "");
  EXPECT_EQ(screenRow(24), std::string(59, ' ') + " Pelto");
  EXPECT_EQ(videoCellAt(23, 60).attribute, 112);
  EXPECT_EQ(screenRow(25), "row25");
  EXPECT_EQ(videoCellAt(22, 0).attribute, 112);  // the new line is blank in reverse video
  EXPECT_EQ(videoCellAt(22, 0).character, ' ');
}

// One push gives two reads, first 0 and then the scan code. With scan code 0 there is no second
// read, so a caller must ask keyPressed again after a zero instead of expecting another code.
TEST_F(Console, ExtendedKeyGivesZeroThenScanCode) {
  memoryKeyboardPush(0, 0x48);
  EXPECT_TRUE(keyPressed());
  EXPECT_EQ(readKey(), 0);
  EXPECT_TRUE(keyPressed());  // the scan code waits even with the keyboard empty
  EXPECT_EQ(readKey(), 0x48);
  EXPECT_FALSE(keyPressed());
  memoryKeyboardPush(0, 0);
  EXPECT_EQ(readKey(), 0);
  EXPECT_FALSE(keyPressed());
}

// resetWindow returns the bottom to the screen's own last row, 25 here.
TEST_F(Console, WindowGeometry) {
  EXPECT_EQ(screenRows(), 25);
  EXPECT_EQ(windowBottom(), 25);
  setWindowBottom(23);
  EXPECT_EQ(windowBottom(), 23);
  resetWindow();
  EXPECT_EQ(windowBottom(), 25);
  startMemoryConsole(43);
  EXPECT_EQ(screenRows(), 43);
}

}  // namespace
