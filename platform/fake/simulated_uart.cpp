// The simulated UART: an 8250's registers with a 16550's receive FIFO, driven by
// the tests. It keeps only what the driver can observe through the registers.
#include <cstring>

#include "platform/simulated_uart.h"
#include "platform/uart.h"
#include "platform/uart_backends.h"

namespace {
constexpr int fifoSize = 16;
constexpr int sentCapacity = 65536;

struct SimulatedUart {
  uint8_t ier, lcr, mcr, lastFcr, scratch, divisorLow, divisorHigh;
  bool fifoOn;
  uint8_t rxBytes[fifoSize];
  uint8_t rxErrors[fifoSize];
  int rxHead, rxCount;
  // An overrun stays noted until line status is read; a timeout stays until the last queued byte
  // is taken or the FIFO is cleared.
  bool overrunPending, timeoutPending;
  // thrFull is set only while slowLine holds a written byte back; threPending is the latched
  // THR-empty cause, which an IIR read can clear while THR stays empty.
  bool thrFull, threPending, slowLine;
  bool carrier, cts;
  uint8_t modemDeltas;
  bool attached;
  uint16_t base;
  uint8_t irq;
  uint8_t lastReceived;
};

SimulatedUart poweredOn() {
  SimulatedUart fresh{};
  fresh.lcr = 0x03;
  fresh.divisorLow = 12;
  fresh.carrier = fresh.cts = true;
  return fresh;
}

SimulatedUart uart = poweredOn();
char sent[sentCapacity];
int sentCount = 0;

int triggerLevel() {
  // Indexed by FCR's top two bits: 0x80 gives index 2, so 8 bytes.
  static const int levels[4] = {1, 4, 8, 14};
  return levels[(uart.lastFcr & fcrTriggerMask) >> 6];
}

// Errors belong to the byte next to be read. The count is checked because an emptied queue leaves
// old entries in the array.
uint8_t headErrors() { return uart.rxCount ? uart.rxErrors[uart.rxHead] : 0; }

// The cause IIR would report, by the 16550's priorities; no side effects.
uint8_t currentCause() {
  if ((uart.ier & ierLineStatus) && (uart.overrunPending || headErrors())) return 0x06;
  if ((uart.ier & ierReceivedData) && uart.rxCount > 0) {
    // With the FIFO on, bytes short of the trigger report nothing until a timeout: 3 bytes at
    // level 8 wait, then give 0x0C.
    if (!uart.fifoOn || uart.rxCount >= triggerLevel()) return 0x04;
    if (uart.timeoutPending) return 0x0C;
  }
  if ((uart.ier & ierTransmitterEmpty) && uart.threPending) return 0x02;
  if ((uart.ier & ierModemStatus) && uart.modemDeltas) return 0x00;
  return iirNoCause;
}

uint8_t modemStatus() {
  return uint8_t((uart.cts ? msrCts : 0) | msrDsr | (uart.carrier ? msrCarrier : 0) | uart.modemDeltas);
}

void clearReceiveFifo() {
  uart.rxHead = uart.rxCount = 0;
  uart.timeoutPending = false;
}
}  // namespace

void simulatedUartReset() {
  // This also drops the attachment and the slow line, so a test sets those after the reset.
  uart = poweredOn();
  sentCount = 0;
  uartResetMachine();
}

// Stores values without the effects of a driver's write: nothing is masked, the receive queue is
// not cleared, no THR-empty cause is raised and the divisor latch is ignored.
void simulatedUartPreset(uint8_t offset, uint8_t value) {
  switch (offset) {
    case uartInterruptEnable: uart.ier = value; break;
    case uartLineControl: uart.lcr = value; break;
    case uartModemControl: uart.mcr = value; break;
    case uartScratch: uart.scratch = value; break;
    case uartInterruptId:
      uart.lastFcr = value;
      uart.fifoOn = value & fcrEnable;
      break;
    default: break;
  }
}

// Reading here clears no pending state, unlike simulatedUartRead. Data and line status are not
// offered and give 0.
uint8_t simulatedUartPeek(uint8_t offset) {
  switch (offset) {
    case uartInterruptEnable: return uart.ier;
    case uartInterruptId: return uint8_t(currentCause() | (uart.fifoOn ? iirFifosOn : 0));
    case uartLineControl: return uart.lcr;
    case uartModemControl: return uart.mcr;
    case uartModemStatus: return modemStatus();
    case uartScratch: return uart.scratch;
    default: return 0;
  }
}

uint8_t simulatedUartDivisorLow() { return uart.divisorLow; }
uint8_t simulatedUartLastFcr() { return uart.lastFcr; }
bool simulatedUartFifoOn() { return uart.fifoOn; }
bool simulatedUartAttached() { return uart.attached; }
uint16_t simulatedUartBase() { return uart.base; }
uint8_t simulatedUartIrq() { return uart.irq; }

void simulatedUartSetCarrier(bool on) {
  // The delta outlives a change back: carrier dropped and restored before the next modem status
  // read still shows 0x08. No interrupt is delivered from here.
  if (on != uart.carrier) uart.modemDeltas |= 0x08;
  uart.carrier = on;
}

void simulatedUartSetCts(bool on) {
  if (on != uart.cts) uart.modemDeltas |= 0x01;
  uart.cts = on;
}

void simulatedUartArrive(uint8_t byte, uint8_t lineErrors) {
  int room = uart.fifoOn ? fifoSize : 1;
  // When full, the new byte is lost and those already queued stay.
  if (uart.rxCount >= room) {
    uart.overrunPending = true;
    return;
  }
  // The ring wraps: head 14 with 3 queued puts the next byte at 17 % 16 = 1.
  int at = (uart.rxHead + uart.rxCount) % fifoSize;
  uart.rxBytes[at] = byte;
  uart.rxErrors[at] = uint8_t(lineErrors & (lsrParity | lsrFraming | lsrBreak));
  ++uart.rxCount;
}

void simulatedUartCharacterTimeout() {
  if (uart.rxCount > 0) uart.timeoutPending = true;
}

int simulatedUartReceiveWaiting() { return uart.rxCount; }

bool simulatedUartRaiseInterrupt() {
  if (!uart.attached || !(uart.mcr & mcrOut2)) return false;
  // Tests the no-cause bit rather than zero, since the modem status cause is itself 0x00.
  if (currentCause() & iirNoCause) return false;
  return uartDeliverInterrupt(uart.irq);
}

void simulatedUartReceive(std::string_view bytes) {
  for (char c : bytes) {
    // Each byte is offered to the driver before the next arrives, so a handler that drains the
    // queue prevents an overrun.
    simulatedUartArrive(uint8_t(c));
    simulatedUartRaiseInterrupt();
  }
  // A tail below the trigger level would otherwise sit unreported: of 10 bytes at level 8, a
  // handler emptying the queue at the eighth leaves 2 for the timeout.
  if (uart.fifoOn && uart.rxCount > 0) {
    simulatedUartCharacterTimeout();
    simulatedUartRaiseInterrupt();
  }
}

void simulatedUartSetSlowLine(bool slow) { uart.slowLine = slow; }

void simulatedUartTransmitDone() {
  if (!uart.thrFull) return;
  // Both flags change before the interrupt, so that the handler finds THR empty and may write the
  // next byte from within it.
  uart.thrFull = false;
  uart.threPending = true;
  simulatedUartRaiseInterrupt();
}

// The view looks into the shared buffer: after a clear, later writes overwrite what it shows.
std::string_view simulatedUartSent() { return {sent, size_t(sentCount)}; }
void simulatedUartClearSent() { sentCount = 0; }

bool simulatedUartAttach(uint16_t base, uint8_t irq) {
  uart.attached = true;
  uart.base = base;
  uart.irq = irq;
  return true;
}

void simulatedUartDetach() { uart.attached = false; }

uint8_t simulatedUartRead(uint8_t offset) {
  bool latch = uart.lcr & lcrDivisorLatch;
  switch (offset) {
    case uartData: {
      if (latch) return uart.divisorLow;
      // An empty queue repeats the last byte read and changes nothing.
      if (uart.rxCount == 0) return uart.lastReceived;
      uart.lastReceived = uart.rxBytes[uart.rxHead];
      uart.rxHead = (uart.rxHead + 1) % fifoSize;
      if (--uart.rxCount == 0) uart.timeoutPending = false;
      return uart.lastReceived;
    }
    case uartInterruptEnable: return latch ? uart.divisorHigh : uart.ier;
    case uartInterruptId: {
      uint8_t cause = currentCause();
      if (cause == 0x02) uart.threPending = false;  // reading IIR clears the THR-empty cause it reports
      return uint8_t(cause | (uart.fifoOn ? iirFifosOn : 0));
    }
    case uartLineControl: return uart.lcr;
    case uartModemControl: return uart.mcr;
    case uartLineStatus: {
      // The status is put together before anything is cleared, so an overrun or the head byte's
      // errors are reported once. The byte itself stays queued.
      uint8_t status = uint8_t((uart.rxCount ? lsrDataReady : 0) | (uart.overrunPending ? lsrOverrun : 0) |
                               headErrors() | (uart.thrFull ? 0 : lsrHoldingEmpty | lsrTransmitterEmpty));
      uart.overrunPending = false;
      if (uart.rxCount) uart.rxErrors[uart.rxHead] = 0;
      return status;
    }
    case uartModemStatus: {
      uint8_t status = modemStatus();
      uart.modemDeltas = 0;
      return status;
    }
    default: return uart.scratch;
  }
}

void simulatedUartWrite(uint8_t offset, uint8_t value) {
  bool latch = uart.lcr & lcrDivisorLatch;
  switch (offset) {
    case uartData:
      if (latch) {
        uart.divisorLow = value;
        return;
      }
      // Bytes beyond the capacity go unrecorded, but the transmit flags below still change as
      // usual.
      if (sentCount < sentCapacity) sent[sentCount++] = char(value);
      // On a fast line the byte is gone at once and THR-empty is pending again; on a slow one THR
      // stays full until simulatedUartTransmitDone. The write itself delivers no interrupt.
      uart.threPending = !uart.slowLine;
      uart.thrFull = uart.slowLine;
      return;
    case uartInterruptEnable:
      if (latch) {
        uart.divisorHigh = value;
        return;
      }
      // Enabling the THR-empty cause while THR is empty raises it at once.
      if ((value & ierTransmitterEmpty) && !(uart.ier & ierTransmitterEmpty) && !uart.thrFull) uart.threPending = true;
      // Stored last, because the test above compares the new value with the old enable bits.
      uart.ier = uint8_t(value & 0x0F);
      return;
    case uartInterruptId: {
      bool on = value & fcrEnable;
      // Switching the FIFO on or off empties it, as does bit 1, the receive reset. The comparison
      // needs the old fifoOn, so it comes before the assignment.
      if (on != uart.fifoOn || (value & 0x02)) clearReceiveFifo();
      uart.fifoOn = on;
      uart.lastFcr = value;
      return;
    }
    case uartLineControl: uart.lcr = value; return;
    case uartModemControl: uart.mcr = uint8_t(value & 0x1F); return;
    case uartScratch: uart.scratch = value; return;
    default: return;
  }
}
