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

const SerialCallHandlers fixtureHandlers = {countCancel, callTimeUp, nullptr};
}  // namespace

void startSerialTest() {
  platformStartMemory();
  resetCallState();
  serialPortReset();
  simulatedUartReset();
  uartUseLine(nullptr);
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
  for (int i = 0; i < 10000 && txRing.count > 0; ++i) {
    servicePort();
    simulatedUartRaiseInterrupt();
  }
}

std::string repeated(char c, int count) { return std::string(size_t(count), c); }
