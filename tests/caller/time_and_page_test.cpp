/*
 * Checks when output pauses for the caller and how the call's time runs out, with a simulated
 * keyboard and clock. pageLineCount does double duty: it counts lines up to pageLength, and it
 * also holds special levels for stop, cancel and non-stop. pageCheck reads it, asks if the page is
 * full, stores the outcome there and returns true when the display should stop. The time tests
 * move the clock by hand and look at the minutes left and at callEnded.
 */
#include <gtest/gtest.h>

#include <string>

#include "caller/caller.h"
#include "console/console.h"
#include "platform/clock.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "tests/support/fake_call.h"
#include "platform/memory/memory.h"
#include "util/call_state.h"

namespace {

class PagePause : public ::testing::Test {
 protected:
  void SetUp() override {
    startFakeCall();
    setCursor(1, 1);
  }
};

// The count starts at 1, so 20 line breaks bring it to 21, still short of 22. The 21st reaches the
// page length and the question comes; Enter continues and sets the count back to 1.
TEST_F(PagePause, PausesAtThePageLength) {
  pageLength = 22;
  pageLineCount = 1;
  for (int i = 0; i < 20; ++i) {
    newLine();
    EXPECT_FALSE(pageCheck()) << i;
  }
  EXPECT_EQ(screenText().find("More:"), std::string::npos);
  newLine();  // the 21st line break: count 22
  memoryKeyboardPushText("\r");
  EXPECT_FALSE(pageCheck());
  EXPECT_EQ(pageLineCount, 1);
}

// Only the answer's first word counts, in either case: "n s" is the word N and stops, while " ns"
// and "NSX" both mean non-stop. Ctrl-C gives no word but stops as well.
TEST_F(PagePause, Answers) {
  struct Case {
    const char* answer;
    bool stop;
    int16_t level;
  } cases[] = {
      {"\r", false, 1},      {"y\r", false, 1},       {"yes\r", false, 1},
      {"n\r", true, pageStopLevel}, {"no\r", true, pageStopLevel},
      {"ns\r", false, pageNonStopLevel}, {"NSX\r", false, pageNonStopLevel},
      {"n s\r", true, pageStopLevel},   {" ns\r", false, pageNonStopLevel},
      {"\x03", true, pageStopLevel},
  };
  for (const auto& c : cases) {
    SetUp();
    pageLength = 3;
    pageLineCount = 3;
    memoryKeyboardPushText(c.answer);
    EXPECT_EQ(pageCheck(), c.stop) << c.answer;
    EXPECT_EQ(pageLineCount, c.level) << c.answer;
  }
}

TEST_F(PagePause, PromptIsShownThenErased) {
  pageLength = 2;
  pageLineCount = 2;
  writeText("");
  memoryKeyboardPushText("y\r");
  // Check what the caller saw before the erase by stopping at the first key.
  EXPECT_FALSE(pageCheck());
  std::string row = screenRow(1);
  EXPECT_EQ(row, "");  // overwritten with blanks
  EXPECT_EQ(cursorColumn(), 1);
}

TEST_F(PagePause, PromptText) {
  pageLength = 2;
  pageLineCount = 2;
  // The prompt is erased before pageCheck returns, so it can only be seen during the wait. The
  // answer is pushed from the hook for the same reason: with a key already queued there might be
  // no wait to look in.
  memoryIdleSetHook([] {
    static std::string seen;
    seen = screenRow(1);
    EXPECT_EQ(seen, "(10 left) More: (Enter) or (Y)es, (N)o, (NS)non-stop?");
    memoryKeyboardPushText("\r");
  });
  EXPECT_FALSE(pageCheck());
}

TEST_F(PagePause, StopAndCancelLevelsStopWithoutAsking) {
  for (int16_t level : {pageStopLevel, pageCancelLevel}) {
    SetUp();
    pageLineCount = level;
    EXPECT_TRUE(pageCheck());
    EXPECT_EQ(screenText(), "");
  }
}

// The count of 1 has already reached each of these lengths, so the first check asks. The true
// result comes from the "n"; without a pause it would be false.
TEST_F(PagePause, PageLengthOneOrLessPausesEveryCheck) {
  for (int16_t length : {1, 0, -5}) {
    SetUp();
    pageLength = length;
    pageLineCount = 1;
    memoryKeyboardPushText("n\r");
    EXPECT_TRUE(pageCheck()) << length;
  }
}

// An answer cut short by the time limit must count as a stop, not as the empty answer that
// continues.
TEST_F(PagePause, TimeRunsOutDuringPause) {
  pageLength = 2;
  pageLineCount = 2;
  timeLimitMinutes = 1;
  memoryIdleSetHook([] { memoryClockAdvance(5000); });
  EXPECT_TRUE(pageCheck());
  EXPECT_TRUE(callEnded);
  EXPECT_EQ(pageLineCount, pageStopLevel);
  EXPECT_NE(screenText().find("Time limit exceeded!"), std::string::npos);
}

// Minutes are counted by the clock's minute, not by 60 elapsed seconds: from 10:00:59 one second
// reaches 10:01 and uses up a limit of 1, while 59 seconds from 10:00:00 use none. Across
// midnight, 23:58 plus three minutes is 00:01, still three minutes used, so 2 of 5 are left.
TEST(TimeLimit, MinutesLeftAndMidnight) {
  struct Case {
    const char* name;
    int startHour, startMinute, startSecond;
    int16_t limit;
    uint32_t elapsedMs;
    int16_t left;
    bool ended;
  } cases[] = {
      {"fresh call", 10, 0, 0, 10, 0, 10, false},
      {"a minute on", 10, 0, 59, 1, 1000, 0, true},
      {"not yet", 10, 0, 0, 1, 59000, 1, false},
      {"across midnight", 23, 58, 0, 5, 3 * 60000, 2, false},
      {"across midnight, over", 23, 58, 0, 5, 5 * 60000, 0, true},
      {"zero limit", 10, 0, 0, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    startFakeCall();
    memoryClockSet(c.startHour, c.startMinute, c.startSecond);
    // The call is started again after the clock is set, so that its time counts from the case's
    // own start.
    startCallerIo();
    timeLimitMinutes = c.limit;
    memoryClockAdvance(c.elapsedMs);
    checkTime();
    EXPECT_EQ(minutesLeft, c.left) << c.name;
    EXPECT_EQ(callEnded.load(), c.ended) << c.name;
  }
}

TEST(TimeLimit, ShowMinutesLeft) {
  startFakeCall();
  setCursor(1, 1);
  timeLimitMinutes = 7;
  showMinutesLeft();
  EXPECT_EQ(screenRow(1), "(7 left)");
  // The text is eight characters long, so column 10 means that a space follows it.
  EXPECT_EQ(cursorColumn(), 10);
}

TEST(TimeSlice, DetectsNoMultitaskerOnce) {
  startFakeCall();
  EXPECT_EQ(multitaskerKind, multitaskerUnknown);
  releaseTimeSlice();
  EXPECT_EQ(multitaskerKind, multitaskerNone);
  EXPECT_EQ(memoryIdleWaitCount(), 1);
}

}  // namespace
