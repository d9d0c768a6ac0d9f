// The handler's receive and transmit rules on the simulated UART: XOFF, Ctrl-K,
// byte 227, line errors, the full receive ring, CTS, and what the waits do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/idle.h"
#include "platform/interrupts.h"
#include "platform/memory/memory.h"
#include "platform/uart.h"
#include "tests/serial/serial_fixture.h"
#include "util/call_state.h"

namespace {
constexpr char xoff = 0x13;
constexpr char ctrlK = 0x0B;

// The errors are line-status bits handed to the simulated UART along with the byte; 0 marks a
// clean arrival.
struct Arrival {
  char byte;
  uint8_t errors;
};

// Each row runs on a freshly opened port, so a hold left by one row cannot reach the next.
struct ReceiveCase {
  const char* what;
  std::vector<Arrival> arrivals;
  std::string delivered;  // what the line editor gets, in order
  bool heldAfter;
};

// The casts on 227, 0xFF and 0x80 are needed where char is signed: brace initialization refuses to
// narrow a constant that does not fit.
const ReceiveCase receiveCases[] = {
    {"plain bytes", {{'a', 0}, {'b', 0}, {'c', 0}}, "abc", false},
    {"XOFF holds and is not stored", {{'a', 0}, {xoff, 0}}, "a", true},
    {"the byte after XOFF lifts the hold and is used up", {{xoff, 0}, {'A', 0}, {'b', 0}}, "b", false},
    {"a second XOFF lifts the hold", {{xoff, 0}, {xoff, 0}}, "", false},
    {"a line error while held is dropped and the hold stays", {{xoff, 0}, {'B', lsrFraming}}, "", true},
    {"Ctrl-K while held only lifts the hold", {{'a', 0}, {xoff, 0}, {ctrlK, 0}}, "a", false},
    {"227 is never delivered", {{'a', 0}, {char(227), 0}, {'b', 0}}, "ab", false},
    {"parity, framing and break bytes are dropped",
     {{'p', lsrParity}, {'f', lsrFraming}, {'k', lsrBreak}, {'z', 0}},
     "z",
     false},
    {"all eight bits come through", {{char(0xFF), 0}, {char(0x80), 0}}, "\xFF\x80", false},
};

// Every byte gets an interrupt of its own, so the hold has to survive in portState from one
// interrupt to the next. For XOFF, A, b the first sets it, the second clears it and is used up,
// and only b reaches the ring.
TEST(Receive, RulesForEachByte) {
  for (const ReceiveCase& c : receiveCases) {
    SCOPED_TRACE(c.what);
    startSerialTest();
    openSimulatedPort(1);
    for (const Arrival& a : c.arrivals) {
      simulatedUartArrive(uint8_t(a.byte), a.errors);
      simulatedUartCharacterTimeout();
      simulatedUartRaiseInterrupt();
    }
    // Checked before the ring is emptied, because readByte can clear the hold itself, as it does
    // when the carrier is lost.
    EXPECT_EQ(portState.outputHeld, c.heldAfter);
    EXPECT_EQ(cancelsSeen(), 0);  // nothing here is a cancel
    std::string got;
    while (byteWaiting()) got += char(readByte());
    EXPECT_EQ(got, c.delivered);
  }
}

// With CTS off the text stays in the transmit ring, so the Ctrl-K finds bytes to discard in both
// directions. Turning CTS on afterwards shows that none of them were merely delayed.
TEST(Receive, CtrlKCancelsBothWaysAndStopsTheDisplay) {
  startSerialTest();
  openSimulatedPort(1);
  simulatedUartSetCts(false);
  sendText("queued for the caller");
  simulatedUartReceive("ab");

  simulatedUartReceive(std::string(1, ctrlK));

  EXPECT_EQ(txRing.count, 0);
  EXPECT_EQ(rxRing.count, 0);
  EXPECT_EQ(cancelsSeen(), 1);  // the call's handler stops the display
  simulatedUartSetCts(true);
  runLineDry();
  EXPECT_EQ(simulatedUartSent(), "");
  simulatedUartReceive("c");
  EXPECT_EQ(receiveRingText(), "c");  // the ring works on after the cancel
}

// The letters repeat every 26, so a shift by one would show: had byte 301 pushed out the oldest,
// the text read back would begin with B instead of A.
TEST(Receive, FullRingDropsTheNewestByte) {
  startSerialTest();
  openSimulatedPort(1);
  std::string sent;
  for (int i = 0; i < 301; ++i) sent += char('A' + i % 26);
  simulatedUartReceive(sent);
  EXPECT_EQ(rxRing.count, 300);
  std::string got;
  while (byteWaiting()) got += char(readByte());
  EXPECT_EQ(got, sent.substr(0, 300));
}

TEST(Receive, OneInterruptMovesABurst) {
  startSerialTest();
  openSimulatedPort(1);
  // Only the difference counts, so the test does not depend on end-of-interrupt signals given
  // before the burst.
  int before = picEndOfInterruptCount();
  for (char c : std::string("fourteen bytes")) simulatedUartArrive(uint8_t(c));
  simulatedUartCharacterTimeout();
  EXPECT_TRUE(simulatedUartRaiseInterrupt());
  EXPECT_EQ(receiveRingText(), "fourteen bytes");
  EXPECT_EQ(picEndOfInterruptCount(), before + 1);
}

TEST(Transmit, XoffHoldsUntilTheNextByte) {
  startSerialTest();
  openSimulatedPort(1);
  simulatedUartReceive(std::string(1, xoff));
  sendText("HELLO");
  simulatedUartRaiseInterrupt();
  servicePort();
  EXPECT_EQ(simulatedUartSent(), "");

  // One arriving byte both lifts the hold and restarts sending; the whole text goes out with no
  // further service call from the test.
  simulatedUartReceive("A");
  EXPECT_EQ(simulatedUartSent(), "HELLO");
  EXPECT_FALSE(byteWaiting());  // the A went to lifting the hold
}

// The transmit step moves one byte at a time here: servicePort sends the A, and the B needs the
// interrupt that follows.
TEST(Transmit, CtsOffHoldsAndTheNextServiceResumes) {
  startSerialTest();
  openSimulatedPort(1);
  simulatedUartSetCts(false);
  sendText("AB");
  simulatedUartRaiseInterrupt();
  EXPECT_EQ(simulatedUartSent(), "");
  simulatedUartSetCts(true);  // no modem-status interrupt: nothing moves yet
  EXPECT_EQ(simulatedUartSent(), "");
  servicePort();
  EXPECT_EQ(simulatedUartSent(), "A");
  simulatedUartRaiseInterrupt();
  EXPECT_EQ(simulatedUartSent(), "AB");
}

// On the slow line a byte occupies THR until simulatedUartTransmitDone, so neither servicePort nor
// an interrupt may write the B over the A.
TEST(Transmit, OneBytePerEmptyHoldingRegister) {
  startSerialTest();
  openSimulatedPort(1);
  simulatedUartSetSlowLine(true);
  sendText("ABC");
  EXPECT_EQ(simulatedUartSent(), "A");
  servicePort();
  simulatedUartRaiseInterrupt();
  EXPECT_EQ(simulatedUartSent(), "A");  // THR still full
  simulatedUartTransmitDone();
  EXPECT_EQ(simulatedUartSent(), "AB");
  simulatedUartTransmitDone();
  EXPECT_EQ(simulatedUartSent(), "ABC");
  EXPECT_EQ(txRing.count, 0);
}

TEST(Transmit, BusyGuardKeepsTheStepFromRunningTwice) {
  startSerialTest();
  openSimulatedPort(1);
  // CTS is off only while the X is queued. Once it is on again, transmitBusy is the one thing
  // keeping the byte back.
  simulatedUartSetCts(false);
  sendText("X");
  simulatedUartSetCts(true);
  portState.transmitBusy = true;
  servicePort();
  EXPECT_EQ(simulatedUartSent(), "");
  portState.transmitBusy = false;
  servicePort();
  EXPECT_EQ(simulatedUartSent(), "X");
}

TEST(Transmit, NothingWithoutAPort) {
  startSerialTest();
  sendText("local only");
  EXPECT_EQ(txRing.count, 0);
  EXPECT_EQ(simulatedUartSent(), "");
}

TEST(SendText, WaitsAtTwoHundredFiftySixUntilOneHundred) {
  startSerialTest();
  openSimulatedPort(1);
  fillQueue(256, 'a');
  simulatedUartSetCts(true);
  sendText("X");
  // 156 bytes left, one per pass, before the X was queued; then one more.
  EXPECT_EQ(simulatedUartSent(), repeated('a', 157));
  // Of the 256 bytes 157 have gone, which leaves 99, and the X stands behind them.
  EXPECT_EQ(transmitRingText(), repeated('a', 99) + "X");
  EXPECT_GT(memoryIdleWaitCount(), 0);
}

TEST(SendText, DoesNotWaitAtTwoHundredFiftyFive) {
  startSerialTest();
  openSimulatedPort(1);
  fillQueue(255, 'a');
  simulatedUartSetCts(true);
  // A baseline is taken so that waits during the setup do not count. At 255 the X is queued at
  // once, making 256, and one byte leaves, which gives 255 again.
  int idleBefore = memoryIdleWaitCount();
  sendText("X");
  EXPECT_EQ(memoryIdleWaitCount(), idleBefore);
  EXPECT_EQ(txRing.count, 255);
  EXPECT_EQ(simulatedUartSent(), "a");
}

// 255 queued bytes and 100 new ones exceed the 300 the ring is filled to elsewhere, so sendText
// must pause partway through its text. The running digits would expose a lost or reordered byte.
TEST(SendText, LongTextNeverOverwritesUnsentBytes) {
  startSerialTest();
  openSimulatedPort(1);
  fillQueue(255, 'a');
  static int passes;
  passes = 0;
  memoryIdleSetHook([] {
    if (++passes == 3) simulatedUartSetCts(true);  // the line runs again after a while
  });
  std::string text;
  for (int i = 0; i < 100; ++i) text += char('0' + i % 10);
  sendText(text);
  runLineDry();
  EXPECT_EQ(simulatedUartSent(), repeated('a', 255) + text);
}

TEST(Waits, EndOnceTheCarrierIsGone) {
  for (const WaitCase& c : waitCases) {
    SCOPED_TRACE(c.what);
    startHeldQueue(c.hold);
    static int passes;
    // The counter is static so that a lambda without captures can use it, and it must be reset for
    // each case because a static is initialized only once.
    passes = 0;
    memoryIdleSetHook([] {
      if (++passes == 2) simulatedUartSetCarrier(false);
    });
    runWait(c.wait);
    EXPECT_EQ(passes, 2);
    // Nothing queued was written over (a full device's ring had room for one more).
    EXPECT_TRUE(transmitRingText().starts_with(repeated('q', keptInRing(c.hold))));
  }
}

// The clock jumps a minute per pass, yet the wait must last until the seventh, when the call's
// time is marked as up. Exactly 7 rules out both an early exit and one extra pass.
TEST(Waits, EndWhenOutputIsHeldPastTheTimeLimit) {
  for (const WaitCase& c : waitCases) {
    SCOPED_TRACE(c.what);
    startHeldQueue(c.hold);
    static int passes;
    passes = 0;
    memoryIdleSetHook([] {
      if (++passes == 1000) simulatedUartSetCarrier(false);  // bounds a wait that never ends
      memoryClockAdvance(60000);  // a full device's stall is long over at once
      if (passes == 7) setCallTimeUp(true);
    });
    runWait(c.wait);
    EXPECT_EQ(passes, 7);
    EXPECT_GE(txRing.count, keptInRing(c.hold));
  }
}

// A wait that never ends on its own comes back here, so that the test can say so.
constexpr int passBound = 5000;

// Here callEnded alone must not cut the drain short, since bytes keep leaving. Roughly one goes
// per pass, so 300 bytes stay far below passBound.
TEST(Waits, OnceTheCallHasEndedOutputThatMovesIsStillSent) {
  startHeldQueue(Hold::fullDevice);
  callEnded = true;
  static int passes;
  passes = 0;
  memoryIdleSetHook([] {
    ++passes;
    memoryClockAdvance(40);
    simulatedUartTransmitDone();  // a byte every 50 ms with the wait's own 10: 15 s for the lot
    if (passes == passBound) simulatedUartSetCarrier(false);
  });
  drainOutput();
  EXPECT_LT(passes, passBound);
  EXPECT_EQ(txRing.count, 0);
  EXPECT_EQ(simulatedUartSent(), repeated('q', 300));
}

// Of the two bytes in "go", the g lifts the hold and is used up, so only the o is left to read.
TEST(Waits, HoldWithinTheTimeIsWaitedOut) {
  startSerialTest();
  openSimulatedPort(1);
  fillQueue(300, 'q');
  holdOutput(Hold::xoff);
  static int passes;
  passes = 0;
  memoryIdleSetHook([] {
    if (++passes == 50) simulatedUartReceive("go");
  });
  drainOutput();
  EXPECT_EQ(txRing.count, 0);
  EXPECT_EQ(simulatedUartSent(), repeated('q', 300));
  EXPECT_EQ(receiveRingText(), "o");
}

// The carrier drops inside readByte's own idle wait, so the call must notice the loss while
// waiting and not just on entry.
TEST(ReadByte, CarrierLostGivesEndMarkerAndLiftsTheHold) {
  startSerialTest();
  openSimulatedPort(1);
  simulatedUartSetCts(false);
  holdOutput(Hold::xoff);
  memoryIdleSetHook([] { simulatedUartSetCarrier(false); });
  EXPECT_EQ(readByte(), endMarker);
  EXPECT_FALSE(portState.outputHeld);
}

// The ring is empty at the call and the k comes only from the idle hook, so getting it proves that
// readByte waited.
TEST(ReadByte, WaitsForTheCaller) {
  startSerialTest();
  openSimulatedPort(1);
  memoryIdleSetHook([] { simulatedUartReceive("k"); });
  EXPECT_EQ(readByte(), 'k');
}

TEST(CancelOutput, LocalCtrlKEmptiesEverything) {
  startSerialTest();
  openSimulatedPort(1);
  fillQueue(120, 'q');
  simulatedUartReceive("typed ahead");
  {
    // The interrupt handler works on the same rings that cancelOutput empties. The inner braces
    // end this object's life before the test sends again.
    InterruptsOff off;
    cancelOutput();
  }
  EXPECT_EQ(txRing.count, 0);
  EXPECT_EQ(rxRing.count, 0);
  EXPECT_EQ(cancelsSeen(), 1);
  simulatedUartSetCts(true);
  sendText("after");
  runLineDry();
  EXPECT_EQ(simulatedUartSent(), "after");
}
}  // namespace
