/*
 * Shrinks the in-memory screen from 40 rows to 25 and grows it back, checking that rows on the
 * grid throughout keep their cells, row 30 returns blank and the cursor is pulled in.
 */
#include <gtest/gtest.h>

#include "platform/memory/memory.h"
#include "platform/video.h"

namespace {

void writeAt(int row, int column, char c, uint8_t attribute = 7) {
  videoSetCursor(row, column);
  videoWriteCell(uint8_t(c), attribute);
}

TEST(VideoResize, KeepsRowsAndBlanksThoseThatComeIntoView) {
  platformStartMemory(40);
  writeAt(0, 0, 'a');
  writeAt(23, 60, 'P', 112);
  writeAt(30, 5, 'x', 112);
  // Scrolled rows are reached through the row table: a resize must follow it.
  videoScrollUp(0, 22, 7);
  // Written after the scroll, so row 22 must hold it through both resizes; 'P' on row 23 lies
  // below the scrolled range 0 to 22.
  writeAt(22, 0, 'z');
  videoSetCursor(35, 10);

  videoResize(25);
  EXPECT_EQ(videoRows(), 25);
  int row, column;
  videoGetCursor(row, column);
  EXPECT_EQ(row, 24) << "the cursor stays on the grid";
  EXPECT_EQ(column, 10);
  EXPECT_EQ(videoCellAt(22, 0).character, 'z');
  EXPECT_EQ(videoCellAt(23, 60).character, 'P');
  EXPECT_EQ(videoCellAt(23, 60).attribute, 112);

  videoResize(40);
  EXPECT_EQ(videoCellAt(30, 5).character, ' ') << "a row dropped and shown again comes back blank";
  EXPECT_EQ(videoCellAt(30, 5).attribute, 7);
  EXPECT_EQ(videoCellAt(22, 0).character, 'z');
  EXPECT_EQ(videoCellAt(23, 60).character, 'P');
}

}  // namespace
