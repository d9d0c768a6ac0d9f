// What the caller types, as the line editor takes it: cursor and function keys
// sent as escape sequences are dropped whole, and a Ctrl-K while a question
// waits leaves the answer a fresh page.
#include <gtest/gtest.h>

#include <string>

#include "caller/caller.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/memory/memory.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

// The caller's bytes arrive before the question; the line as read, and the echo.
std::string readFromCaller(std::string_view bytes, int16_t maximum = 255) {
  startCallOnLine();
  openSimulatedPort(1);
  simulatedUartReceive(bytes);
  ShortString<255> target;
  readLine(target, maximum);
  return std::string(target.view());
}

TEST(CallerKeys, EscapeSequencesAreDroppedWhole) {
  struct Case {
    const char* name;
    std::string bytes;
    int16_t maximum;
    const char* line;
  } cases[] = {
      {"cursor up, ESC [ A", "a\x1b[Ab\r", 255, "ab"},
      {"F1 as ESC O P", "a\x1bOPb\r", 255, "ab"},
      {"Delete as ESC [ 3 ~ erases nothing", "ab\x1b[3~\r", 255, "ab"},
      {"parameters and an intermediate, ESC [ 1 ; 5 SP q", "\x1b[1;5 qx\r", 255, "x"},
      {"a sequence at the action question is no answer", "\x1b[D\x1b[Bv\r", 1, "v"},
      {"ESC and a letter: the ESC alone is dropped", "\x1bxy\r", 255, "xy"},
      {"ESC ESC [ C", "\x1b\x1b[Cz\r", 255, "z"},
      {"ESC and Enter: the Enter ends the line", "ab\x1b\r", 255, "ab"},
      {"a sequence broken off by a control key", "\x1b[1\x7f" "k\r", 255, "k"},
      {"7Fh still erases", "ab\x7f\r", 255, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFromCaller(c.bytes, c.maximum), c.line);
    EXPECT_EQ(screenRow(1), c.line);
    EXPECT_FALSE(callEnded);
  }
}

TEST(CallerKeys, ACallerWhoseTerminalEchoesGetsNoEchoOfOurs) {
  for (bool callerEchoes : {false, true}) {
    SCOPED_TRACE(callerEchoes ? "the caller echoes" : "we echo");
    startCallOnLine();
    openSimulatedPort(1);
    uartLineSetCallerEchoes(callerEchoes);
    simulatedUartClearSent();
    simulatedUartReceive("ab\x7f" "c\r");
    ShortString<255> target;
    readLine(target, 255);
    drainOutput();
    EXPECT_EQ(target.view(), "ac");
    EXPECT_EQ(screenRow(1), "ac");  // the local screen shows the typing either way
    EXPECT_EQ(simulatedUartSent(), callerEchoes ? "" : "ab\b \bc");
    writeText("[View]");  // what is not an echo still reaches the caller
    drainOutput();
    EXPECT_NE(simulatedUartSent().find("[View]"), std::string_view::npos);
  }
  uartLineSetCallerEchoes(false);
}

TEST(CallerKeys, ALoneEscapeAtTheEndHoldsNoLocalKey) {
  startCallOnLine();
  openSimulatedPort(1);
  simulatedUartReceive("ab\x1b");
  // The caller says no more; Enter comes from the console once the line is idle.
  memoryIdleSetHook([] { memoryKeyboardPush('\r'); });
  ShortString<255> target;
  readLine(target, 255);
  EXPECT_EQ(target.view(), "ab");
  // The next line starts outside any sequence.
  memoryIdleSetHook(nullptr);
  simulatedUartReceive("[A\r");
  readLine(target, 255);
  EXPECT_EQ(target.view(), "[A");
}

TEST(CallerKeys, CtrlKWhileAQuestionWaitsLeavesAFreshPage) {
  startCallOnLine();
  openSimulatedPort(1);
  static int passes;
  passes = 0;
  memoryIdleSetHook([] {
    if (++passes == 1) simulatedUartReceive("\x0b");
    if (passes == 2) simulatedUartReceive("v\r");
  });
  ShortString<255> target;
  readLine(target, 1);
  EXPECT_EQ(target.view(), "v");
  EXPECT_EQ(pageLineCount, 1);
}

}  // namespace
