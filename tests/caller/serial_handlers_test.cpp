// What the serial driver's events mean for the call, through the handlers that
// the caller's I/O registers: a Ctrl-K stops the display and drops the keys typed
// ahead, and the call's time limit ends a wait that output held by XOFF keeps
// from ending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "caller/caller.h"
#include "platform/interrupts.h"
#include "platform/memory/memory.h"
#include "platform/memory/simulated_uart.h"
#include "serial/serial_port.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {
void startCallOnTheLine() {
  startFakeCall();
  serialPortReset();
  simulatedUartReset();
  uartUseLine(nullptr);
  for (const char* name : {"COMBASE", "COMIRQ", "COMDEVICE"}) ::unsetenv(name);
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
  startCallOnTheLine();
  simulatedUartSetCts(false);
  sendText(std::string(200, 'q'));
  sendText(std::string(100, 'q'));
  simulatedUartReceive("\x13");  // XOFF
  simulatedUartSetCts(true);
  static int passes;
  passes = 0;
  memoryIdleSetHook([] {
    ++passes;
    memoryClockAdvance(60000);
  });
  drainOutput();
  EXPECT_EQ(passes, timeLimitMinutes);
  EXPECT_EQ(txRing.count, 300);
}
}  // namespace
