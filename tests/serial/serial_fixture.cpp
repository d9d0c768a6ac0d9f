#include "tests/serial/serial_fixture.h"

#include <cstdlib>

#include "platform/uart.h"
#include "tests/support/fake_call.h"

void startSerialTest() {
  startFakeCall();
  serialPortReset();
  simulatedUartReset();
  uartChooseBackend(UartBackend::automatic);
  for (const char* name : {"COMBASE", "COMIRQ", "COMDEVICE"}) ::unsetenv(name);
}

void openSimulatedPort(int16_t port) { openPortChecked(port); }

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
