// Viewing -lh4- to -lh7- members, LArc's and PMarc's, and directory and link
// entries with the newer formats switched on (LZHMETHODS=all): the text through
// the filter, and what damaged packed data and entries without data say; without
// the switch each of those methods is unknown.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/larc_encoder.h"
#include "tests/display/lhx_encoder.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

class LhxView : public ::testing::Test {
 protected:
  void SetUp() override {
    freshScreen();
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
    EXPECT_TRUE(openOneMember(scratch, member));
    writeText("[");
    viewMember();
    writeText("]");
    return screenText();
  }
  void freshScreen() {
    startFakeCall();
    pageLength = 30000;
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

const std::string larcText = "Hello\r\nworld, hello world\nlast";

// The text as the test encoder packs it, with copies, or stored.
TestMember larcMember(const std::string& method, const std::string& content = larcText) {
  if (method == "-lz4-" || method == "-pm0-") return {.method = method, .data = bytesOf(content)};
  LarcEncoder encoder = packLarcText(method == "-lzs-" ? LarcMethod::lzs : LarcMethod::lz5, bytesOf(content));
  return {.method = method, .data = encoder.packed(), .originalSize = int64_t(content.size())};
}

const char* const larcMethods[] = {"-lzs-", "-lz5-", "-lz4-", "-pm0-"};

TEST_F(LhxView, LarcEachMethodThroughTheFilter) {
  for (const char* method : larcMethods) {
    SCOPED_TRACE(method);
    freshScreen();
    EXPECT_EQ(view(larcMember(method)), "[\nHello\nworld, hello world\nlast\n\n]");
  }
}

TEST_F(LhxView, LarcWithoutTheSwitchEachIsUnknown) {
  allMethods = false;
  allHeaderLevels = false;
  for (const char* method : larcMethods) {
    SCOPED_TRACE(method);
    freshScreen();
    EXPECT_EQ(view(larcMember(method)), "[\nUnknown compression method.\n\n]");
  }
}

TEST_F(LhxView, LarcDataThatEndsEarlySaysSoAndDropsTheLinePart) {
  for (const char* method : {"-lzs-", "-lz5-"}) {
    SCOPED_TRACE(method);
    freshScreen();
    TestMember member = larcMember(method, "line one\nline two, and more of it\n");
    member.data.resize(member.data.size() - 4);
    EXPECT_EQ(view(member), "[\nline one\n\nThe packed data is damaged: the rest of this member cannot be shown.\n\n]");
  }
}

TEST_F(LhxView, LarcBytesThatAreNotTextAreRefused) {
  // Packed bytes after the control codes beyond the first fetch, so that the
  // refusal's margin is passed.
  std::string binary = "text\n" + std::string(60, '\x01');
  for (int i = 0; i < 3000; ++i) binary += char(i * 37 % 251 + i / 251);
  for (const char* method : {"-lzs-", "-lz5-"}) {
    SCOPED_TRACE(method);
    freshScreen();
    EXPECT_EQ(view(larcMember(method, binary)), "[\ntext\n\nThis is not a text file!\n\n]");
  }
}

TEST_F(LhxView, LarcTheSampleForCodePagesIsTheMembersText) {
  for (const char* method : larcMethods) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(openOneMember(scratch, larcMember(method)));
    uint8_t sample[64] = {};
    ASSERT_EQ(sampleMemberText(sample, 10), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sample), 10), larcText.substr(0, 10));
  }
}

}  // namespace
