// A caller on the simulated line who times his keys against the program. Found
// by the receive-side fuzz target: a Ctrl-K that comes right behind a key cancels
// that key while the line editor is already taking it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "caller/caller.h"
#include "platform/memory/memory.h"
#include "serial/serial_port.h"
#include "platform/idle.h"
#include "platform/memory/simulated_uart.h"
#include "platform/uart.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

// Far past a one-minute limit at 10 ms a wait; then the carrier goes, so a
// program that waits for ever still comes back and the test can say so.
constexpr int waitBound = 20000;
int idleWaits = 0;

void boundedWait() {
  if (++idleWaits == waitBound) simulatedUartSetCarrier(false);
}

TEST(HostileCaller, CtrlKBehindAKeyLeavesTheTimeLimitInCharge) {
  startFakeCall();
  serialPortReset();
  simulatedUartReset();
  uartUseLine(nullptr);
  for (const char* name : {"COMBASE", "COMIRQ", "COMDEVICE"}) ::unsetenv(name);
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  timeLimitMinutes = 1;

  // A slow line still sending the question, and in the UART's FIFO a key with a
  // Ctrl-K right behind it, before any interrupt has come.
  simulatedUartSetSlowLine(true);
  writeText("  Action? ");
  ASSERT_GT(txRing.count.load(), 0);
  simulatedUartArrive('s');
  simulatedUartArrive(0x0B);

  idleWaits = 0;
  memoryIdleSetHook(boundedWait);
  readLine(inputLine, 1);
  memoryIdleSetHook(nullptr);

  EXPECT_LT(idleWaits, waitBound) << "the time limit did not end the wait";
  EXPECT_TRUE(callEnded);
  EXPECT_EQ(inputLine.view(), std::string_view("\xE3", 1));
  EXPECT_NE(screenText().find("Time limit exceeded!"), std::string::npos) << screenText();
  serialPortReset();
}

}  // namespace
