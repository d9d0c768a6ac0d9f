// Viewing LArc and PMarc members: with LZHMETHODS=all -lzs- and -lz5- through
// their decoder and -lz4- and -pm0- as stored, all through the text filter;
// without it each is an unknown method; packed data that ends early says so.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/larc_encoder.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

class LarcView : public ::testing::Test {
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
  void open(const TestMember& member) {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    scratch.write("T.LZH", archiveBytes({member}));
    archiveHandle = openFile("T.LZH", 0);
    EXPECT_GE(archiveHandle, 0);
    seekFile(archiveHandle, 0, 0);
    int64_t position;
    EXPECT_TRUE(nextMember(position));
  }
  // "[" before the member and "]" after it, so the blank lines around it show.
  std::string view(const TestMember& member) {
    startFakeCall();
    pageLength = 30000;
    open(member);
    writeText("[");
    viewMember();
    writeText("]");
    return screenText();
  }
  ScratchFolder scratch;
};

const std::string text = "Hello\r\nworld, hello world\nlast";

// The text as the encoder packs it, with copies.
TestMember packed(const std::string& method, const std::string& content = text) {
  if (method == "-lz4-" || method == "-pm0-") return {.method = method, .data = bytesOf(content)};
  LarcEncoder encoder = packLarcText(method == "-lzs-" ? LarcMethod::lzs : LarcMethod::lz5, bytesOf(content));
  return {.method = method, .data = encoder.packed(), .originalSize = int64_t(content.size())};
}

const char* const methods[] = {"-lzs-", "-lz5-", "-lz4-", "-pm0-"};

TEST_F(LarcView, EachMethodThroughTheFilter) {
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    EXPECT_EQ(view(packed(method)), "[\nHello\nworld, hello world\nlast\n\n]");
  }
}

TEST_F(LarcView, WithoutTheSwitchEachIsUnknown) {
  allMethods = false;
  allHeaderLevels = false;
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    EXPECT_EQ(view(packed(method)), "[\nUnknown compression method.\n\n]");
  }
}

TEST_F(LarcView, DataThatEndsEarlySaysSoAndDropsTheLinePart) {
  for (const char* method : {"-lzs-", "-lz5-"}) {
    SCOPED_TRACE(method);
    TestMember member = packed(method, "line one\nline two, and more of it\n");
    member.data.resize(member.data.size() - 4);
    EXPECT_EQ(view(member), "[\nline one\n\nThe packed data is damaged: the rest of this member cannot be shown.\n\n]");
  }
}

TEST_F(LarcView, BytesThatAreNotTextAreRefused) {
  // Packed bytes after the control codes beyond the first fetch, so that the
  // refusal's margin is passed.
  std::string binary = "text\n" + std::string(60, '\x01');
  for (int i = 0; i < 3000; ++i) binary += char(i * 37 % 251 + i / 251);
  for (const char* method : {"-lzs-", "-lz5-"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(view(packed(method, binary)), "[\ntext\n\nThis is not a text file!\n\n]");
  }
}

TEST_F(LarcView, TheSampleForCodePagesIsTheMembersText) {
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    open(packed(method));
    uint8_t sample[64] = {};
    ASSERT_EQ(sampleMemberText(sample, 10), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sample), 10), text.substr(0, 10));
  }
}

}  // namespace
