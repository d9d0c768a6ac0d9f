// The screen's cells for archives' code pages: each cell keeps the page it was
// written in, and a double-byte character is never split over two rows, whether
// the row's end or the stream's 128-byte batches fall inside it.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "platform/code_pages.h"
#include "platform/video.h"
#include "tests/support/memory_console.h"

namespace {

class CodePageCells : public ::testing::Test {
 protected:
  void SetUp() override {
    startMemoryConsole();
    setWindowBottom(23);
    setCursor(1, 1);
  }
  void TearDown() override { textPage = TextPage::cp437; }
};

// Row and column counted from 1, as the console counts them.
VideoCell cell(int row, int column) { return videoCellAt(row - 1, column - 1); }

TEST_F(CodePageCells, APairAtTheRowsEndStartsTheNextRow) {
  textPage = TextPage::shiftJis;
  writeStandardOutput(std::string(79, 'a') + "\x93\xfa" + "b");
  EXPECT_EQ(cell(1, 79).character, 'a');
  EXPECT_EQ(cell(1, 80).character, ' ');  // blanked, as a terminal leaves it
  EXPECT_EQ(cell(2, 1).character, 0x93);
  EXPECT_EQ(cell(2, 2).character, 0xFA);
  EXPECT_EQ(cell(2, 1).page, TextPage::shiftJis);
  EXPECT_EQ(cell(2, 3).character, 'b');
}

TEST_F(CodePageCells, APairThatEndsTheRowStaysOnIt) {
  textPage = TextPage::shiftJis;
  writeStandardOutput(std::string(78, 'a') + "\x93\xfa" + "b");
  EXPECT_EQ(cell(1, 79).character, 0x93);
  EXPECT_EQ(cell(1, 80).character, 0xFA);
  EXPECT_EQ(cell(2, 1).character, 'b');
}

TEST_F(CodePageCells, TheStreamsBatchesEndBetweenCharacters) {
  // From column 33, byte 128 of the text (the first of its second batch) would
  // fall on column 80 of the second row: a lead byte there, its trail the next
  // batch's first byte.
  textPage = TextPage::shiftJis;
  setCursor(33, 1);
  writeStandardOutput(std::string(127, 'x') + "\x93\xfa" + "\x93\xfa");
  EXPECT_EQ(cell(2, 79).character, 'x');
  EXPECT_EQ(cell(2, 80).character, ' ');
  EXPECT_EQ(cell(3, 1).character, 0x93);
  EXPECT_EQ(cell(3, 2).character, 0xFA);
  EXPECT_EQ(cell(3, 3).character, 0x93);
}

TEST_F(CodePageCells, CodePage437WrapsAsEver) {
  writeStandardOutput(std::string(79, 'a') + "\x93\xfa");
  EXPECT_EQ(cell(1, 80).character, 0x93);
  EXPECT_EQ(cell(1, 80).page, TextPage::cp437);
  EXPECT_EQ(cell(2, 1).character, 0xFA);
}

TEST_F(CodePageCells, CellsKeepThePageTheyWereWrittenIn) {
  textPage = TextPage::latin1;
  writeStandardOutput("caf\xe9\r\n");
  textPage = TextPage::cp437;
  writeStandardOutput("caf\x82");
  EXPECT_EQ(cell(1, 4).page, TextPage::latin1);
  EXPECT_EQ(cell(2, 4).page, TextPage::cp437);
  scrollWindowUp();
  EXPECT_EQ(cell(1, 4).page, TextPage::cp437);
  EXPECT_EQ(cell(1, 4).character, 0x82);
}
}  // namespace
