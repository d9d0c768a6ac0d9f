#include <gtest/gtest.h>

#include "caller/caller.h"
#include "platform/code_pages.h"
#include "platform/memory/simulated_uart.h"
#include "platform/video.h"
#include "platform/keyboard.h"
#include "tests/support/fake_call.h"
#include "platform/memory/memory.h"
#include "tests/serial/serial_fixture.h"
#include "util/call_state.h"

namespace {

class Output : public ::testing::Test {
 protected:
  void SetUp() override { startFakeCall(); }
};

TEST_F(Output, LocalOnlyTextGoesToScreen) {
  writeLine("hello");
  writeText("world");
  EXPECT_EQ(screenRow(1), "hello");
  EXPECT_EQ(screenRow(2), "world");
  EXPECT_EQ(pageLineCount, 2);
  EXPECT_FALSE(callEnded);
}

TEST_F(Output, NewLineTakesOneLocalKeyPerLine) {
  struct Case {
    const char* name;
    uint8_t key, scanCode;
    const char* pendingAfter;
    int16_t pageAfter;
  } cases[] = {
      {"plain key is kept", 'a', 0, "xa", 2},
      {"code 0 is kept", 0, 0, "x\0", 2},
      {"end marker is dropped", endMarker, 0, "x", 2},
      {"Ctrl-K cancels", 0x0B, 0, "", pageCancelLevel},
      {"an arrow is dropped whole", 0, 0x48, "x", 2},
      {"Delete is kept as 7Fh", 0, 0x53, "x\x7f", 2},
  };
  for (const auto& c : cases) {
    startFakeCall();
    pendingKeys = "x";
    memoryKeyboardPush(c.key, c.scanCode);
    memoryKeyboardPush('z', 0);
    newLine();
    size_t expectedLength = std::string_view(c.pendingAfter).size() + (c.key == 0 && c.scanCode == 0 ? 1 : 0);
    EXPECT_EQ(pendingKeys.view(), std::string_view(c.pendingAfter, expectedLength)) << c.name;
    EXPECT_EQ(pageLineCount, c.pageAfter) << c.name;
    EXPECT_TRUE(keyboardKeyWaiting()) << c.name << ": only one key per line";
  }
}

TEST_F(Output, FullPendingKeysLeavesKeyInKeyboard) {
  for (int i = 0; i < 255; ++i) pendingKeys.append('k');
  memoryKeyboardPush('q', 0);
  newLine();
  EXPECT_EQ(pendingKeys.size(), 255);
  EXPECT_EQ(pendingKeys.at(255), 'k');
  EXPECT_TRUE(keyboardKeyWaiting());
}

TEST_F(Output, WriteSpaces) {
  writeText("[");
  writeSpaces(0);
  writeSpaces(-3);
  writeText("]");
  writeSpaces(5);
  writeText("|");
  EXPECT_EQ(screenRow(1), "[]     |");
}

}  // namespace

namespace {
int turnsWhileOldPage = 0;
bool switchedEarly = false;
}  // namespace

// The caller's line converts by the code page it was told: a new one is told
// only when text of it from 80h on comes, and only once every byte before has
// left, so that none of them is converted by the new one.
TEST(OutputCodePage, TheLineTakesANewPageOnceItHasSentWhatCameBefore) {
  startCallOnLine();
  openSimulatedPort(1);
  simulatedUartSetSlowLine(true);
  linePage = TextPage::cp437;
  writeText("\xc9 box ");
  textPage = TextPage::shiftJis;
  writeText("ascii ");
  EXPECT_EQ(linePage.load(), TextPage::cp437) << "ASCII is the same in every page";
  turnsWhileOldPage = 0;
  switchedEarly = false;
  memoryIdleSetHook([] {
    ++turnsWhileOldPage;
    if (linePage.load() != TextPage::cp437) switchedEarly = true;
    simulatedUartTransmitDone();
  });
  writeText("\x93\xfa");
  EXPECT_EQ(linePage.load(), TextPage::shiftJis);
  EXPECT_GT(turnsWhileOldPage, 0) << "the line had bytes in flight";
  EXPECT_FALSE(switchedEarly);
  EXPECT_EQ(simulatedUartSent().substr(0, 12), "\xc9 box ascii ");
  memoryIdleSetHook(nullptr);
  textPage = TextPage::cp437;
  linePage = TextPage::cp437;
  closePortIfOpen();
}

// Typed keys are code page 437's characters: their echo is shown in it, in the
// middle of an archive of another page too.
TEST(OutputCodePage, TypedKeysEchoInCodePage437) {
  startFakeCall();
  textPage = TextPage::shiftJis;
  int row, column;
  videoGetCursor(row, column);
  writeEcho("\x82");
  EXPECT_EQ(int(videoCellAt(row, column).page), int(TextPage::cp437));
  EXPECT_EQ(videoCellAt(row, column).character, 0x82);
  EXPECT_EQ(textPage, TextPage::shiftJis);
  textPage = TextPage::cp437;
}
