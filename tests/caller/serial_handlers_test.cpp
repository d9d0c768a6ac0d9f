// What the serial driver's events mean for the call, through the handlers that
// the caller's I/O registers: a Ctrl-K stops the display and drops the keys typed
// ahead, the call's time limit and its end give up output that cannot leave, and
// local keys are taken while output waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "caller/caller.h"
#include "platform/interrupts.h"
#include "platform/memory/memory.h"
#include "platform/memory/simulated_uart.h"
#include "platform/keyboard.h"
#include "serial/serial_port.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {
void startCallOnTheLine() {
  startCallOnLine();
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
}

TEST(CallHandlers, CtrlKStopsTheDisplayAndDropsTypedKeys) {
  struct Case {
    const char* what;
    void (*cancel)();
  } cases[] = {
      {"Ctrl-K from the caller", [] { simulatedUartReceive("\x0B"); }},
      {"Ctrl-K typed locally", [] {
         InterruptsOff off;
         cancelOutput();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCallOnTheLine();
    simulatedUartSetCts(false);
    sendText("queued for the caller");
    pendingKeys = "xy";
    pageLineCount = 5;
    c.cancel();
    EXPECT_EQ(txRing.count, 0);
    EXPECT_TRUE(pendingKeys.empty());
    EXPECT_EQ(pageLineCount, pageCancelLevel);
  }
}

TEST(CallHandlers, HeldOutputWaitsEndWithTheCallsTime) {
  for (const WaitCase& c : waitCases) {
    SCOPED_TRACE(c.what);
    startHeldQueue(c.hold, startCallOnLine);
    static int passes;
    passes = 0;
    memoryIdleSetHook([] {
      // Each wait sleeps to the next minute by itself.
      if (++passes == 1000) simulatedUartSetCarrier(false);  // bounds a wait that never ends
    });
    runWait(c.wait);
    EXPECT_EQ(passes, timeLimitMinutes);
    EXPECT_GE(txRing.count, keptInRing(c.hold));
  }
}

// A wait that never ends on its own comes back here, so that the test can say so.
constexpr int passBound = 5000;

TEST(CallHandlers, LocalKeysAreTakenWhileOutputWaits) {
  struct Case {
    const char* what;
    uint8_t key;
    int fewestPasses, mostPasses;
    int16_t keptAfter;
    bool endedAfter;
    const char* pendingAfter;
  } cases[] = {
      {"Ctrl-K cancels what is shown, and the wait ends", 0x0B, 3, 3, 0, false, ""},
      // Each wait before the key sleeps to the next minute: the output has not
      // moved for two minutes when the call ends.
      {"Ctrl-C ends the call; output that does not move is given up", 0x03, 3, 3, 299, true, ""},
      // A minute a wait: the time limit (10 minutes) ends the wait.
      {"any other key waits for the line editor", 'a', 10, 11, 299, false, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startHeldQueue(Hold::fullDevice, startCallOnLine);
    static int passes;
    static uint8_t key;
    passes = 0;
    key = c.key;
    memoryIdleSetHook([] {
      if (++passes == 3) memoryKeyboardPush(key);
      if (passes == passBound) simulatedUartSetCarrier(false);
    });
    waitOutputRoom();
    EXPECT_GE(passes, c.fewestPasses);
    EXPECT_LE(passes, c.mostPasses);
    EXPECT_EQ(txRing.count, c.keptAfter);
    EXPECT_EQ(callEnded, c.endedAfter);
    EXPECT_EQ(pageLineCount, c.key == 0x0B ? pageCancelLevel : 1);
    EXPECT_EQ(pendingKeys.view(), c.pendingAfter);
    EXPECT_FALSE(keyboardKeyWaiting());
  }
}

TEST(CallHandlers, OnceTheCallHasEndedOutputThatDoesNotMoveIsGivenUp) {
  startHeldQueue(Hold::fullDevice, startCallOnLine);
  callEnded = true;
  static int passes;
  passes = 0;
  memoryIdleSetHook([] {
    if (++passes == passBound) simulatedUartSetCarrier(false);
  });
  uint32_t before = memoryClockMilliseconds();
  drainOutput();
  // Two seconds in clock ticks of 55 ms, slept in one wait or two.
  EXPECT_GE(memoryClockMilliseconds() - before, 2000u);
  EXPECT_LE(memoryClockMilliseconds() - before, 2100u);
  EXPECT_LE(passes, 2);
  // Given up once, the later waits of the run do not wait again.
  int after = passes;
  sendText(repeated('z', 100));
  newLine();
  drainOutput();
  EXPECT_EQ(passes, after);
  EXPECT_EQ(transmitRingText(), repeated('q', 299) + repeated('z', 1));
}

}  // namespace
