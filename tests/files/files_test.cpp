/*
 * Checks the file layer at two levels: the functions that report errors on the screen, pause and
 * retry, and below them the DOS-style calls that turn host errors into DOS codes. The fixture runs
 * on a memory console whose clock moves only by simulated time, so a pause is measured as a
 * difference of clock readings. Failures come either from real conditions in the fixtures folder,
 * such as a missing directory, or from faults injected into one DOS function. Current folder,
 * RETRY_COUNT and injected faults belong to the whole process, so each test of the fixture starts
 * and ends by resetting them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/files.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "tests/support/memory_console.h"
#include "platform/memory/memory.h"

namespace {

// The fixtures folder is the current folder, so that names stay within the 64
// characters of a DOS name wherever the tree lies.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    startMemoryConsole();
    dosClearFaults();
    unsetenv("RETRY_COUNT");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(PELTO_FIXTURES);
  }
  void TearDown() override {
    dosClearFaults();
    unsetenv("RETRY_COUNT");
    std::filesystem::current_path(previous_);
  }
  // Counts the starts of reports, not screen rows, so a report that wraps over several rows counts
  // once.
  static int reportLines() {
    int count = 0;
    std::string text = screenText();
    for (size_t at = text.find(" DOS error ["); at != std::string::npos; at = text.find(" DOS error [", at + 1)) ++count;
    return count;
  }
  std::filesystem::path previous_;
};

// The text is read as a 32-bit number, decimal or hex after a $, and its low 16 bits are taken as
// a signed value: 65537 is 0x10001 and gives 1, 2147483647 is 0x7FFFFFFF and gives -1. Text that
// is malformed or does not fit, and zero, give the default of 5. Blanks may stand before the
// number but not after it.
TEST(RetryCount, ValuesOfTheVariable) {
  struct Case {
    const char* value;
    int16_t attempts;
  } cases[] = {
      {"", 5},          {"0", 5},          {"abc", 5},         {"1", 1},        {"-2", -2},
      {"3 ", 5},        {"  7", 7},        {"+4", 4},          {"$A", 10},      {"$a", 10},
      {"-$A", -10},     {"$FFFFFFFF", -1}, {"$123456789", 5},  {"$", 5},        {"-", 5},
      {"65537", 1},     {"2147483647", -1}, {"2147483648", 5}, {"1x", 5},       {"$1G", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(retryCountFrom(c.value), c.attempts) << '"' << c.value << '"';
}

// A missing file is an ordinary answer, not an error: no retry, no report, and the clock stands
// still.
TEST_F(Files, AMissingFileGivesMinusOneAtOnceWithoutAReport) {
  uint32_t before = memoryClockMilliseconds();
  EXPECT_EQ(openFile("nosuch.lzh", 0), -1);
  EXPECT_EQ(screenText(), "");
  EXPECT_EQ(memoryClockMilliseconds(), before) << "no pause";
}

// Unlike a missing file, a missing directory is reported, but it is not retried: with RETRY_COUNT
// unset, five attempts would take five pauses. A file used as a directory counts as missing too.
// The 100 ms of slack leave room for a pause measured in clock ticks.
TEST_F(Files, AMissingDirectoryIsReportedOnceWithAPause) {
  for (const char* name : {"nodir/x.lzh", "many.lzh/x.lzh"}) {
    startMemoryConsole();
    uint32_t before = memoryClockMilliseconds();
    EXPECT_EQ(openFile(name, 0), -1);
    EXPECT_EQ(screenText(), std::string(" DOS error [DIR NOT FOUND] on file [") + name + "] during [OPEN]");
    uint32_t paused = memoryClockMilliseconds() - before;
    EXPECT_GE(paused, 3000u) << name;
    EXPECT_LT(paused, 3100u) << name;
  }
}

// Opening a directory is refused as access denied, which is retried, with one report for each
// attempt. The lines therefore show the number of attempts: 5 when the variable is unset or
// unreadable, none for -2.
TEST_F(Files, ADirectoryFailsAtOpenOncePerAttempt) {
  struct Case {
    const char* retryCount;
    int lines;
  } cases[] = {{nullptr, 5}, {"1", 1}, {"3", 3}, {"-2", 0}, {"x", 5}};
  for (const Case& c : cases) {
    startMemoryConsole();
    if (c.retryCount) setenv("RETRY_COUNT", c.retryCount, 1);
    else unsetenv("RETRY_COUNT");
    EXPECT_EQ(openFile(".", 0), -1);
    EXPECT_EQ(reportLines(), c.lines) << (c.retryCount ? c.retryCount : "unset");
  }
  startMemoryConsole();
  setenv("RETRY_COUNT", "1", 1);
  openFile(".", 0);
  EXPECT_EQ(screenRow(1), " DOS error [ACCESS DENIED] on file [.] during [OPEN]");
}

// The file exists, yet a negative count means that it is not even tried; the result is -1 without
// a report.
TEST_F(Files, NoAttemptAtAllBelowOne) {
  setenv("RETRY_COUNT", "-2", 1);
  EXPECT_EQ(openFile("many.lzh", 0), -1);
  EXPECT_EQ(screenText(), "");
}

TEST_F(Files, RetriesUntilAnAttemptSucceeds) {
  // Two failures stay below the default of five attempts, so the third one opens the file. Code 32
  // has no name in the report and appears as a number.
  dosInjectFault(dosOpenFunction, 32, 0, 2);  // a sharing violation, twice
  int16_t handle = openFile("many.lzh", 0);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(reportLines(), 2);
  EXPECT_EQ(screenRow(1), " DOS error [32] on file [many.lzh] during [OPEN]");
  closeFile(handle);
}

TEST_F(Files, TrailingBlanksAndControlCodesAreDropped) {
  int16_t handle = openFile("many.lzh  \r", 0);
  EXPECT_GE(handle, 0);
  closeFile(handle);
  EXPECT_EQ(openFile("   ", 0), -1);
  EXPECT_EQ(openFile("", 0), -1);
  EXPECT_FALSE(fileExists(" \t"));
  EXPECT_EQ(screenText(), "");
}

// The screen text of a report that wraps over several rows, as one line.
std::string unwrapped(std::string text) {
  std::erase(text, '\n');
  return text;
}

TEST_F(Files, LongPathsAreKeptWhole) {
  std::string name;
  while (name.size() + 8 < 200) name += "./";
  name += "many.lzh";
  ASSERT_EQ(name.size(), 200u);
  EXPECT_TRUE(fileExists(name));
  int16_t handle = openFile(name, 0);
  EXPECT_GE(handle, 0);
  closeFile(handle);
  // Were the name cut at 200 characters, this would find many.lzh.
  EXPECT_FALSE(fileExists(name + "-and-more"));
  EXPECT_EQ(screenText(), "");

  std::string missing = std::string(150, 'x') + "/nodir/x.lzh";
  EXPECT_EQ(openFile(missing, 0), -1);
  EXPECT_EQ(unwrapped(screenText()), " DOS error [DIR NOT FOUND] on file [" + missing + "] during [OPEN]");
}

TEST_F(Files, APathLongerThanTheSystemTakesIsRefusedOnce) {
  std::string name;
  while (name.size() < 5000) name += "./";
  uint32_t before = memoryClockMilliseconds();
  EXPECT_FALSE(fileExists(name));
  EXPECT_EQ(openFile(name, 0), -1);
  std::string shown = unwrapped(screenText());
  EXPECT_TRUE(shown.ends_with("./] during [OPEN]")) << shown.substr(shown.size() - 100);
  // A second attempt would add another pause of at least 3000 ms and break this limit.
  EXPECT_LT(memoryClockMilliseconds() - before, 3100u) << "one report, one pause";
}

TEST_F(Files, NamesAreCaseBlind) {
  int16_t handle = openFile("MANY.LZH", 0);
  ASSERT_GE(handle, 0);
  seekFile(handle, 0, 2);
  // Origin 2 counts from the end, so the position is the size of the file and shows that the right
  // one was opened.
  EXPECT_EQ(filePosition(), 1882);
  closeFile(handle);
  EXPECT_TRUE(fileExists("Many.Lzh"));
}

// Directories count as existing, and a pattern exists if at least one name matches it. A pattern
// behind a missing directory is simply false, not an error.
TEST_F(Files, ExistenceHonoursWildcardsAndDirectories) {
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {
      {"many.lzh", true}, {"nosuch.lzh", false}, {".", true},           {"../fixtures", true},
      {"*.lzh", true},    {"MANY.*", true},      {"m?ny.lzh", true},    {"*.zip", false},
      {"b*-lh1.*", true}, {"x*/many.lzh", false}, {"nodir/*.lzh", false}, {"MANIFEST.*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(fileExists(c.name), c.exists) << c.name;
}

// The origins are 0 for the start, 1 for the current position and 2 for the end. After three bytes
// are read, -2 from the current position gives 1. The file has 64 bytes: a read at its end gives
// 0, and one from 60 gives the 4 that are left, not an error.
TEST_F(Files, ReadsSeeksAndPositions) {
  int16_t handle = openFile("edge200.lzh", 0);
  ASSERT_GE(handle, 0);
  uint8_t bytes[100];
  EXPECT_EQ(readFile(handle, bytes, 3), 3);
  EXPECT_EQ(bytes[0], 0x21);
  seekFile(handle, 0, 1);
  EXPECT_EQ(filePosition(), 3);
  seekFile(handle, -2, 1);
  EXPECT_EQ(filePosition(), 1);
  seekFile(handle, 10, 0);
  EXPECT_EQ(filePosition(), 10);
  seekFile(handle, 0, 2);
  EXPECT_EQ(filePosition(), 64);
  EXPECT_EQ(readFile(handle, bytes, 100), 0) << "the end of the file";
  seekFile(handle, 60, 0);
  EXPECT_EQ(readFile(handle, bytes, 100), 4);
  closeFile(handle);
  EXPECT_EQ(screenText(), "");
}

// One injected fault gives one report, which names the file although readFile gets only its
// handle. The handle stays usable afterwards.
TEST_F(Files, AFailedReadIsReportedAndGivesMinusOne) {
  int16_t handle = openFile("edge200.lzh", 0);
  ASSERT_GE(handle, 0);
  dosInjectFault(dosReadFunction, 6);
  uint32_t before = memoryClockMilliseconds();
  uint8_t bytes[4];
  EXPECT_EQ(readFile(handle, bytes, 4), -1);
  EXPECT_EQ(screenText(), " DOS error [6] on file [edge200.lzh] during [READ]");
  EXPECT_GE(memoryClockMilliseconds() - before, 3000u);
  EXPECT_EQ(readFile(handle, bytes, 4), 4) << "the next read goes on";
  closeFile(handle);
}

TEST_F(Files, AFailedSeekIsReportedAndGivesNoPosition) {
  int16_t handle = openFile("edge200.lzh", 0);
  ASSERT_GE(handle, 0);
  dosInjectFault(dosSeekFunction, 25);
  seekFile(handle, 10, 0);
  // Only the low word is compared: 0xFFFF there marks a position that is not known. The seek by 0
  // from the current position below asks for it again.
  EXPECT_EQ(filePosition() & 0xFFFF, 0xFFFF);
  EXPECT_EQ(screenText(), " DOS error [25] on file [edge200.lzh] during [LSEEK]");
  seekFile(handle, 0, 1);
  EXPECT_EQ(filePosition(), 0) << "the position did not move";
  closeFile(handle);
}

TEST_F(Files, ThePauseEndsEarlyWhenTheTickReadingWraps) {
  // Move the clock to where the reading (ticks times 55, low 16 bits) is near its top.
  memoryClockSet(10, 0, 0);
  while (((biosTickCount() * 55u) & 0xFFFF) < 64500) memoryClockAdvance(55);
  int16_t handle = openFile("edge200.lzh", 0);
  dosInjectFault(dosReadFunction, 6);
  uint32_t before = memoryClockMilliseconds();
  uint8_t byte;
  readFile(handle, &byte, 1);
  EXPECT_LT(memoryClockMilliseconds() - before, 1200u);
  closeFile(handle);
}

// A failed reply carries the DOS error code in result, where a successful open carries the handle.
// The codes are 2 for file not found, 3 for path not found, 5 for access denied and 12 for an
// invalid access mode: opening for writing (1) or for both (2) is refused.
TEST(DosFiles, HostErrorsBecomeDosCodes) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(PELTO_FIXTURES);
  struct Case {
    const char* name;
    uint8_t mode;
    uint16_t code;
  } cases[] = {
      {"nosuch.lzh", 0, 2}, {"nodir/x", 0, 3}, {"many.lzh/x", 0, 3}, {".", 0, 5},
      {"many.lzh", 1, 12},  {"many.lzh", 2, 12}, {"", 0, 2},
  };
  for (const Case& c : cases) {
    DosReply reply = dosOpen(c.name, c.mode);
    EXPECT_TRUE(reply.failed) << c.name;
    EXPECT_EQ(reply.result, c.code) << c.name;
  }
  // The low bits of 0x40 still ask for reading only; the upper ones are the DOS sharing mode and
  // must not cause a refusal.
  DosReply opened = dosOpen("many.lzh", 0x40);
  ASSERT_FALSE(opened.failed);
  DosReply before = dosSeek(opened.result, -1, 0);
  EXPECT_TRUE(before.failed);
  EXPECT_EQ(before.result, 1) << "a seek before the start";
  EXPECT_EQ(dosSeek(opened.result, 0, 3).result, 1) << "no such origin";
  EXPECT_FALSE(dosClose(opened.result).failed);
  uint8_t byte;
  // The handle's number is still in opened.result, but after dosClose it is invalid, which is code
  // 6.
  EXPECT_EQ(dosRead(opened.result, &byte, 1).result, 6) << "a closed handle";
  std::filesystem::current_path(previous);
}

}  // namespace
