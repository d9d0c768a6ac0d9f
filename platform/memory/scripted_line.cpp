// The scripted line: the in-memory platform's backend under the UART model. It
// keeps a record of what the UART sent and lets tests drive the receive side and
// the modem lines. It runs on the test's own thread: THR holds one byte, which it
// collects the moment THR takes it (or, on a slow line, when the test says it
// has left).
#include <cstring>

#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/memory/simulated_uart.h"

#include "platform/idle.h"

namespace {
constexpr int sentCapacity = 65536;
char sent[sentCapacity];
int sentCount = 0;
uint32_t recorded = 0;  // queue position up to which the record holds THR's bytes
bool slowLine = false;
bool carrier = true, cts = true;

// Interrupt lock held.
void record() {
  UartModel& m = uartModel;
  for (; recorded != m.txQueued; ++recorded)
    if (sentCount < sentCapacity) sent[sentCount++] = char(m.txBytes[recorded % uartTxSize]);
  if (!slowLine) m.txHead.store(m.txQueued);
}

void setInputs() { uartLineSetModemInputs(uint8_t((cts ? msrCts : 0) | msrDsr | (carrier ? msrCarrier : 0))); }

bool scriptedOpen(uint16_t, uint8_t) {
  InterruptsOff off;
  recorded = 0;
  uartLineUp(1, 16, 1);
  return true;
}

void scriptedClose() {
  InterruptsOff off;
  uartLineDown();
}
}  // namespace

const UartLine scriptedLine = {scriptedOpen, scriptedClose, record, nullptr, nullptr};

void simulatedUartReset() {
  uartPowerOn();
  sentCount = 0;
  recorded = 0;
  slowLine = false;
  carrier = cts = true;
  picResetMachine();
}

void simulatedUartPreset(uint8_t offset, uint8_t value) {
  UartModel& m = uartModel;
  switch (offset) {
    case uartInterruptEnable: m.ier = value; break;
    case uartLineControl: m.lcr = value; break;
    case uartModemControl: m.mcr = value; break;
    case uartScratch: m.scratch = value; break;
    case uartInterruptId:
      m.fcr = value;
      m.fifosOn = value & fcrEnable;
      break;
    default: break;
  }
}

uint8_t simulatedUartPeek(uint8_t offset) {
  const UartModel& m = uartModel;
  switch (offset) {
    case uartInterruptEnable: return m.ier;
    case uartInterruptId: return uint8_t(uartInterruptCause() | (m.fifosOn ? iirFifosOn : 0));
    case uartLineControl: return m.lcr;
    case uartModemControl: return m.mcr;
    case uartModemStatus: return uint8_t(m.modemInputs.load() | m.modemDeltas.load());
    case uartScratch: return m.scratch;
    default: return 0;
  }
}

uint8_t simulatedUartDivisorLow() { return uartModel.divisorLow; }
uint8_t simulatedUartLastFcr() { return uartModel.fcr; }
bool simulatedUartFifoOn() { return uartModel.fifosOn; }
bool simulatedUartAttached() { return uartModel.attached && uartModel.line == &scriptedLine; }
uint16_t simulatedUartBase() { return uartModel.base; }
uint8_t simulatedUartIrq() { return uartModel.irq; }

// What the line does ends an idle wait early, as the host line's thread does.
void simulatedUartSetCarrier(bool on) {
  carrier = on;
  setInputs();
  idleWake();
}

void simulatedUartSetCts(bool on) {
  cts = on;
  setInputs();
  idleWake();
}

void simulatedUartArrive(uint8_t byte, uint8_t lineErrors) {
  uartLineReceive(byte, lineErrors);
  idleWake();
}
void simulatedUartCharacterTimeout() { uartLineCharacterTimeout(); }
int simulatedUartReceiveWaiting() { return uartModel.rxCount; }
bool simulatedUartRaiseInterrupt() {
  bool ran = uartLineInterrupt();
  if (ran) idleWake();
  return ran;
}

void simulatedUartReceive(std::string_view bytes) {
  for (char c : bytes) {
    simulatedUartArrive(uint8_t(c));
    simulatedUartRaiseInterrupt();
  }
  if (uartModel.fifosOn && uartModel.rxCount > 0) {
    simulatedUartCharacterTimeout();
    simulatedUartRaiseInterrupt();
  }
}

void simulatedUartSetSlowLine(bool slow) { slowLine = slow; }

void simulatedUartTransmitDone() {
  UartModel& m = uartModel;
  if (m.txHead.load() == m.txQueued) return;
  m.txHead.store(m.txHead.load() + 1);
  uartLineTransmitterEmpty();
  simulatedUartRaiseInterrupt();
}

std::string_view simulatedUartSent() { return {sent, size_t(sentCount)}; }
void simulatedUartClearSent() { sentCount = 0; }

int picEndOfInterruptCount() { return picEndOfInterrupts(); }
