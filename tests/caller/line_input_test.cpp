/*
 * Types keys into a simulated keyboard and compares the line that readLine returns with what
 * stands on the simulated screen. The fixture starts a fake call with the cursor at column 1, row
 * 1, and its read helper queues the keys before it asks for the line, so the editor finds them
 * waiting. Where something has to happen during the wait, a test sets an idle hook instead. The
 * editor also works on globals such as pendingKeys, pageLineCount and callEnded, which tests set
 * before a read and check after it. The last two tests cover how a line is split into words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller/caller.h"
#include "console/console.h"
#include "platform/clock.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "tests/support/fake_call.h"
#include "platform/memory/memory.h"
#include "util/call_state.h"

namespace {

class LineInput : public ::testing::Test {
 protected:
  void SetUp() override {
    startFakeCall();
    setCursor(1, 1);
  }
  // The keys go in as a C string, so a zero byte would end them early; extended keys have to be
  // pushed one by one. The keys should include one that ends the line, or readLine goes on to wait
  // for more.
  std::string read(const char* keys, int maximum) {
    memoryKeyboardPushText(keys);
    ShortString<255> target;
    readLine(target, int16_t(maximum));
    return std::string(target.view());
  }
};

// The literal "ab\x7f" "c\r" is in two pieces because c is a hexadecimal digit and would otherwise
// be read as part of the escape. At maximum 1 the 's' fills the line, the 'v' is dropped and Enter
// still ends it.
TEST_F(LineInput, EditingKeys) {
  struct Case {
    const char* name;
    const char* keys;
    int maximum;
    const char* line;
    const char* shown;
  } cases[] = {
      {"plain line", "abc\r", 255, "abc", "abc"},
      {"empty line", "\r", 255, "", ""},
      {"second key dropped at maximum 1", "sv\r", 1, "s", "s"},
      {"backspace then enter is empty", "s\b\r", 1, "", ""},
      {"delete erases like backspace", "ab\x7f" "c\r", 255, "ac", "ac"},
      {"backspace on empty line writes nothing", "\b\bx\r", 255, "x", "x"},
      {"other control codes ignored", "a\x01\x1b\tb\r", 255, "ab", "ab"},
      {"code page 437 characters taken, 227 and 255 not", "a\x80\xe3\xff\x9c\xe1z\r", 255, "a\x80\x9c\xe1z",
       "a\x80\x9c\xe1z"},
  };
  for (const auto& c : cases) {
    // The framework runs SetUp once for the test, not for each row of the table; without this call
    // a case would start on the screen and cursor the previous one left.
    SetUp();
    EXPECT_EQ(read(c.keys, c.maximum), c.line) << c.name;
    EXPECT_EQ(screenRow(1), c.shown) << c.name;
    EXPECT_FALSE(callEnded) << c.name;
  }
}

// An extended key is character 0 with a scan code, and the scan code must not be taken for a typed
// letter. Delete's 53h is also 'S': taken as text at maximum 1 it would fill the line, and the 'v'
// after it would be lost. Ctrl-Break has scan code 0, so nothing follows its zero and the 'c' must
// survive.
TEST_F(LineInput, ExtendedKeysAreDroppedWholeAndDeleteErases) {
  struct Key {
    uint8_t character, scanCode;
  };
  constexpr Key up{0, 0x48}, f1{0, 0x3B}, home{0, 0x47}, del{0, 0x53}, enter{'\r', 0};
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int maximum;
    const char* line;
  } cases[] = {
      {"an arrow types nothing", {{'a', 0}, up, {'b', 0}, enter}, 255, "ab"},
      {"F1 and Home type nothing", {f1, {'x', 0}, home, enter}, 255, "x"},
      {"Delete erases the last character", {{'a', 0}, {'b', 0}, del, enter}, 255, "a"},
      {"Delete at the action question is no Skip", {del, {'v', 0}, enter}, 1, "v"},
      {"Ctrl-Break stays a key of its own", {{0, 0}, {'c', 0}, enter}, 255, "c"},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const Key& k : c.keys) memoryKeyboardPush(k.character, k.scanCode);
    EXPECT_EQ(read("", c.maximum), c.line) << c.name;
    EXPECT_EQ(screenRow(1), c.line) << c.name;
    // A scan code left behind would show up here as a key still waiting.
    EXPECT_FALSE(keyboardKeyWaiting()) << c.name;
  }
}

TEST_F(LineInput, PendingKeysComeBeforeKeyboard) {
  pendingKeys = "ab";
  memoryKeyboardPushText("c\r");
  EXPECT_EQ(read("", 255), "abc");
}

// The zero hands one turn to the keyboard: 'a' comes from pendingKeys, 'c' from the keyboard, then
// 'b' and Enter from pendingKeys again, giving "acb". The keyboard's own Enter is left over and
// ends the second read with an empty line.
TEST_F(LineInput, ZeroInPendingKeysLetsTheKeyboardAnswerInTheSamePass) {
  // The length is given because the zero inside would cut a plain C string to "a".
  pendingKeys = std::string_view("a\0b\r", 4);
  memoryKeyboardPushText("c\r");
  EXPECT_EQ(read("", 255), "acb");
  EXPECT_EQ(read("", 255), "");
}

TEST_F(LineInput, StartsNewPageAndEmptyTarget) {
  pageLineCount = 17;
  EXPECT_EQ(read("\r", 255), "");
  EXPECT_EQ(pageLineCount, 1);
}

// The count restarts at 1 and grows by one for each wrap. Typing stops at column 78, so from
// column 70 nine of the 20 characters fit and the rest wrap once, giving 2; from column 1 the 160
// characters fill 78, 78 and 4 columns, giving 3.
TEST_F(LineInput, LinesAnAnswerWrappedOntoStayCounted) {
  struct Case {
    const char* name;
    int column, typed;
    int16_t count;
  } cases[] = {
      {"no wrap", 1, 10, 1},
      {"one wrap", 70, 20, 2},
      {"two wraps", 1, 160, 3},
  };
  for (const auto& c : cases) {
    SetUp();
    setCursor(uint8_t(c.column), 1);
    std::string keys(size_t(c.typed), 'a');
    EXPECT_EQ(read((keys + "\r").c_str(), 255), keys) << c.name;
    EXPECT_EQ(pageLineCount, c.count) << c.name;
  }
}

TEST_F(LineInput, EnterLeavesAHeldLevelForAFreshPage) {
  for (int16_t level : {pageHoldLevel, pageStopLevel, pageCancelLevel}) {
    SetUp();
    // The hook captures nothing, so it cannot see the loop's variable; a static carries the level
    // to it.
    static int16_t held;
    held = level;
    // The level comes while the line waits, as a Ctrl-K from the line does.
    memoryIdleSetHook([] {
      pageLineCount = held;
      memoryKeyboardPushText("x\r");
      memoryIdleSetHook(nullptr);
    });
    EXPECT_EQ(read("", 255), "x") << level;
    EXPECT_EQ(pageLineCount, 1) << level;
  }
  memoryIdleSetHook(nullptr);
}

// Ctrl-C ends the line as well as the call: "ab" is returned without an end marker, and "xyz" is
// not taken.
TEST_F(LineInput, CtrlCEndsCallKeepingWhatWasTyped) {
  EXPECT_EQ(read("ab\x03xyz", 255), "ab");
  EXPECT_TRUE(callEnded);
}

// Keys are waiting, yet the marker comes back alone: an ended call is noticed before the keyboard
// is read.
TEST_F(LineInput, AfterCallEndedGivesEndMarkerAtOnce) {
  callEnded = true;
  int idleBefore = memoryIdleWaitCount();
  EXPECT_EQ(read("abc\r", 255), std::string(1, char(endMarker)));
  EXPECT_EQ(memoryIdleWaitCount(), idleBefore);
}

TEST_F(LineInput, NobodyToAnswerEndsTheCallWithoutWaiting) {
  memoryKeyboardSetPresent(false);
  // The end note outlives a single read, so it is cleared first to be sure the text compared below
  // comes from this one, and again at the end for the tests that follow.
  platformForgetEndNote();
  int idleBefore = memoryIdleWaitCount();
  uint32_t clockBefore = memoryClockMilliseconds();
  EXPECT_EQ(read("", 255), std::string(1, char(endMarker)));
  EXPECT_TRUE(callEnded);
  EXPECT_TRUE(nobodyToServe);
  EXPECT_EQ(memoryIdleWaitCount(), idleBefore);
  EXPECT_EQ(memoryClockMilliseconds(), clockBefore);
  EXPECT_EQ(std::string(platformEndNote()),
            "pelto: nobody to serve: no caller's line (-P) and no local keyboard "
            "(standard input and output are not both a terminal)");
  platformForgetEndNote();
}

// Without a keyboard the typed-ahead "y" and Enter still make a full answer. Only the second read,
// with nothing left to take, ends the call.
TEST_F(LineInput, KeysTypedAheadAreAnsweredBeforeNobodyIsNoticed) {
  memoryKeyboardSetPresent(false);
  pendingKeys = "y\r";
  EXPECT_EQ(read("", 255), "y");
  EXPECT_FALSE(callEnded);
  EXPECT_EQ(read("", 255), std::string(1, char(endMarker)));
  EXPECT_TRUE(nobodyToServe);
  platformForgetEndNote();
}

// The two numbers follow the 'a' on row 1 with a slash between them, and typing goes on in row 2.
// They are display only: the line returned is still "ab".
TEST_F(LineInput, CtrlBShowsTwoNumbersAndEditingGoesOn) {
  EXPECT_EQ(read("a\x02" "b\r", 255), "ab");
  std::string line = screenRow(1);
  size_t slash = line.find('/');
  ASSERT_NE(slash, std::string::npos) << line;
  EXPECT_EQ(line.substr(0, 1), "a");
  for (size_t i = 1; i < line.size(); ++i)
    if (i != slash) {
      EXPECT_TRUE(isdigit(line[i])) << line;
    }
  EXPECT_EQ(screenRow(2), "b");
}

// The 'x' lands in column 78, after 77 blanks, and the 'y' is already moved to the next row.
TEST_F(LineInput, WrapsBeforeColumnSeventyNine) {
  setCursor(78, 5);
  EXPECT_EQ(read("xyz\r", 255), "xyz");
  EXPECT_EQ(screenRow(5), std::string(77, ' ') + "x");
  EXPECT_EQ(screenRow(6), "yz");
}

// No key ever comes; the hook moves the simulated clock on a second at each idle pass until the
// one-minute limit ends the call.
TEST_F(LineInput, TimeLimitEndsTheWait) {
  timeLimitMinutes = 1;
  memoryIdleSetHook([] { memoryClockAdvance(1000); });
  EXPECT_EQ(read("", 255), std::string(1, char(endMarker)));
  EXPECT_TRUE(callEnded);
  EXPECT_NE(screenText().find("Time limit exceeded!"), std::string::npos);
}

// The answer is stored in capitals while the screen keeps the keys as typed. Once the call has
// ended, showPrompt writes nothing.
TEST_F(LineInput, PromptsAndErase) {
  memoryKeyboardPushText("ns\r");
  askLine("View text files in this .LZH file:", "(Enter)=yes? ");
  EXPECT_EQ(inputLine.view(), "NS");
  EXPECT_EQ(screenRow(1), "View text files in this .LZH file: (Enter)=yes? ns");
  callEnded = true;
  showPrompt("More:", "?");
  EXPECT_EQ(screenRow(2), "");
}

// Three blanks replace "Mor" and the cursor returns to column 1, so the 'X' goes over the first
// blank and "e: question" stays.
TEST_F(LineInput, EraseLineWritesReturnsAndSpaces) {
  writeText("More: question");
  eraseLine(3);
  writeText("X");
  EXPECT_EQ(screenRow(1), "X  e: question");
}

// Leading spaces are skipped, then the word runs to a space, comma or semicolon, and that
// separator is removed from the source too. A separator in first place therefore gives an empty
// word: ",X" yields "" and leaves "X".
TEST(TakeWord, Table) {
  struct Case {
    const char* source;
    const char* word;
    const char* rest;
  } cases[] = {
      {"  *.TXT;V", "*.TXT", "V"}, {",X", "", "X"}, {"ABC", "ABC", ""},
      {"", "", ""},               {"   ", "", ""},  {"N S", "N", "S"},
      {";A B", "", "A B"},         {" NS", "NS", ""},
  };
  for (const auto& c : cases) {
    ShortString<255> source(c.source);
    EXPECT_EQ(takeWord(source).view(), c.word) << c.source;
    EXPECT_EQ(source.view(), c.rest) << c.source;
  }
}

// The old word is longer than the new one. If its characters stayed behind, place 2 would still
// read 'S' after the word had become "N".
TEST(NextWord, PositionsPastTheWordReadZero) {
  inputWord = "NSXYZ";
  inputLine = "N";
  nextWord();
  EXPECT_EQ(inputWord.at(1), 'N');
  EXPECT_EQ(inputWord.at(2), 0);
}

}  // namespace
