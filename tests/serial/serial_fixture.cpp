/*
 * Puts the driver, the simulated UART and the call's state back to a known start, then builds the
 * situations the serial tests share. A held queue is made in a fixed order: start, open the port,
 * fill the ring with CTS off, then hand the hold over to XOFF or a full device. The handlers given
 * to the driver keep their answers in two variables here, which startSerialTest clears for each
 * test.
 */
#include "tests/serial/serial_fixture.h"

#include <atomic>
#include <cstdlib>

#include "platform/memory/memory.h"
#include "platform/uart.h"
#include "util/call_state.h"

namespace {
std::atomic<int> cancels{0};  // the host line's thread counts too
bool timeUp = false;

void countCancel() { ++cancels; }
bool callTimeUp() { return timeUp; }

const SerialCallHandlers fixtureHandlers = {countCancel, callTimeUp, nullptr, nullptr};
}  // namespace

void startSerialTest() {
  platformStartMemory();
  resetCallState();
  serialPortReset();
  simulatedUartReset();
  uartUseLine(nullptr);
  // Values inherited from the shell or left by an earlier test would otherwise change the base,
  // the IRQ or the device.
  for (const char* name : {"COMBASE", "COMIRQ", "COMDEVICE"}) ::unsetenv(name);
  cancels = 0;
  timeUp = false;
  serialSetCallHandlers(&fixtureHandlers);
  emptySerialRings();
}

void openSimulatedPort(int16_t port) { openPortChecked(port); }

int cancelsSeen() { return cancels.load(); }
void setCallTimeUp(bool up) { timeUp = up; }

namespace {
std::string ringText(const ByteRing& ring) {
  std::string text;
  // Walks count bytes from the take position and wraps at ringSize. Going by count tells a full
  // ring from an empty one, and the ring itself is not changed.
  int at = ring.takePosition;
  for (int i = 0; i < ring.count; ++i) {
    text += char(ring.bytes[at]);
    at = (at + 1) % ringSize;
  }
  return text;
}
}  // namespace

std::string receiveRingText() { return ringText(rxRing); }
std::string transmitRingText() { return ringText(txRing); }

void runLineDry() {
  // The limit on turns lets a test with a held line fail on its own checks instead of hanging
  // here.
  for (int i = 0; i < 10000 && txRing.count > 0; ++i) {
    servicePort();
    simulatedUartRaiseInterrupt();
  }
}

std::string repeated(char c, int count) { return std::string(size_t(count), c); }

void fillQueue(int bytes, char c) {
  simulatedUartSetCts(false);
  while (bytes > 0) {
    // At most 200 bytes go into one text: 300 are queued as 200 and then 100.
    int piece = bytes > 200 ? 200 : bytes;
    sendText(repeated(c, piece));
    bytes -= piece;
  }
}


void holdOutput(Hold hold) {
  if (hold == Hold::cts) return;
  if (hold == Hold::fullDevice) {
    simulatedUartSetSlowLine(true);
    // The line is made slow before CTS comes on, or the queue would leave at once. The service
    // step then moves one byte into THR, which is why keptInRing answers 299 of 300.
    simulatedUartSetCts(true);
    servicePort();
    return;
  }
  // XOFF must arrive while CTS is still off; the other way round, queued bytes would leave in
  // between.
  simulatedUartReceive(std::string(1, char(0x13)));
  simulatedUartSetCts(true);
}

void runWait(Wait wait) {
  switch (wait) {
    case Wait::outputRoom: waitOutputRoom(); break;
    case Wait::drain: drainOutput(); break;
    case Wait::sendText: sendText(repeated('z', 100)); break;
  }
}

// Each of the three holds is paired with each of the three waits.
const WaitCase waitCases[9] = {
    {"waitOutputRoom under XOFF", Hold::xoff, Wait::outputRoom},
    {"waitOutputRoom under CTS off", Hold::cts, Wait::outputRoom},
    {"drainOutput under XOFF", Hold::xoff, Wait::drain},
    {"drainOutput under CTS off", Hold::cts, Wait::drain},
    {"sendText on a full queue under XOFF", Hold::xoff, Wait::sendText},
    {"sendText on a full queue under CTS off", Hold::cts, Wait::sendText},
    {"waitOutputRoom on a full device", Hold::fullDevice, Wait::outputRoom},
    {"drainOutput on a full device", Hold::fullDevice, Wait::drain},
    {"sendText on a full queue and a full device", Hold::fullDevice, Wait::sendText},
};

int16_t keptInRing(Hold hold) { return hold == Hold::fullDevice ? 299 : 300; }

void startHeldQueue(Hold hold, void (*start)()) {
  start();
  openSimulatedPort(1);
  fillQueue(300, 'q');
  holdOutput(hold);
}

