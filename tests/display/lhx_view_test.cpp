// Viewing -lh4- to -lh7- members and directory and link entries with the newer
// formats switched on (LZHMETHODS=all): the text through the filter, and what
// damaged packed data and entries without data say.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/lhx_encoder.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

class LhxView : public ::testing::Test {
 protected:
  void SetUp() override {
    startFakeCall();
    pageLength = 30000;
    allHeaderLevels = true;
    allMethods = true;
  }
  void TearDown() override {
    allHeaderLevels = false;
    allMethods = false;
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // "[" before the member and "]" after it, so the blank lines around it show.
  std::string view(const TestMember& member) {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    scratch.write("T.LZH", archiveBytes({member}));
    archiveHandle = openFile("T.LZH", 0);
    EXPECT_GE(archiveHandle, 0);
    seekFile(archiveHandle, 0, 0);
    int64_t position;
    EXPECT_TRUE(nextMember(position));
    writeText("[");
    viewMember();
    writeText("]");
    return screenText();
  }
  ScratchFolder scratch;
};

// One block of literals for the text; then, when asked, the start of a second
// block whose temporary table is damaged.
std::vector<uint8_t> packedText(std::string_view text, bool damagedBlockAfter) {
  LhxBits bits;
  FullBlock block = fullTables(bits, uint32_t(text.size()), 14, 4);
  for (char c : text) block.literal.write(bits, uint8_t(c));
  if (damagedBlockAfter) {
    bits.put(10, 16);
    bits.put(20, 5);  // 20 temporary lengths: more than there are
    bits.put(0, 32);
  }
  return bits.bytes;
}

TEST_F(LhxView, ALh5MemberThroughTheFilter) {
  std::vector<uint8_t> packed = packedText("Hello\r\nworld\nlast", false);
  EXPECT_EQ(view({.method = "-lh5-", .data = packed, .originalSize = 17}), "[\nHello\nworld\nlast\n\n]");
}

TEST_F(LhxView, DamagedPackedDataEndsTheMemberWithALineAndDropsTheLinePart) {
  std::vector<uint8_t> packed = packedText("line one\npartial", true);
  EXPECT_EQ(view({.method = "-lh5-", .data = packed, .originalSize = 100}),
            "[\nline one\n\nThe packed data is damaged: the rest of this member cannot be shown.\n\n]");
  // Cut short: the data ends inside the block.
  startFakeCall();
  pageLength = 30000;
  packed = packedText("line one\nline two\n", false);
  packed.resize(packed.size() - 3);
  EXPECT_EQ(view({.method = "-lh5-", .data = packed, .originalSize = 18}),
            "[\nline one\n\nThe packed data is damaged: the rest of this member cannot be shown.\n\n]");
}

TEST_F(LhxView, DirectoryAndLinkEntriesSayWhatTheyAre) {
  EXPECT_EQ(view({.method = "-lhd-", .name = "DOCS\\", .data = {}}), "[\nThis is a directory: it holds no text.\n\n]");
  startFakeCall();
  pageLength = 30000;
  EXPECT_EQ(view({.method = "-lhd-", .name = "latest|docs\\v2", .data = {}}),
            "[\nThis is a link to docs/v2: it holds no text.\n\n]");
}

TEST_F(LhxView, WithoutTheSwitchTheNewerMethodsAreUnknown) {
  allMethods = false;
  allHeaderLevels = false;
  std::vector<uint8_t> packed = packedText("Hello\n", false);
  EXPECT_EQ(view({.method = "-lh6-", .data = packed, .originalSize = 6}), "[\nUnknown compression method.\n\n]");
}

}  // namespace
