// The UART's register model: one 8250 with a 16550's FIFOs, whatever line
// carries it. The per-byte registers answer inline in platform/uart.h; here are
// the rest of the read and write switch, the line's events, and attach.
//
// The receive FIFO is as deep as the line asks: a 16550's 16 bytes for the
// scripted line, more for a host device that hands over what the kernel has. THR
// is a queue as deep as the line asks (one byte for the scripted line, a stretch
// of the device's buffer on the host), so that a byte costs no call; a line on
// the program's own thread collects each byte as THR fills.
#include "platform/uart.h"

#include "platform/interrupts.h"
#include "platform/machine.h"

UartModel uartModel;

namespace {
const UartLine* chosenLine = nullptr;
const UartLine* platformLine = nullptr;

// Interrupt lock held; after every change of LCR, attach or hang-up.
void setThrDirect() {
  UartModel& m = uartModel;
  m.thrDirect = m.attached && !(m.lcr & lcrDivisorLatch) && !m.lineGone;
}

void clearReceiveFifo() {
  uartModel.rxHead = uartModel.rxCount = 0;
  uartModel.timeoutPending = false;
  uartModel.receiveSide = uartModel.overrunPending;
}
}  // namespace

void uartPowerOn() {
  InterruptsOff off;
  UartModel& m = uartModel;
  m.ier = m.mcr = m.fcr = m.scratch = m.divisorHigh = 0;
  m.lcr = 0x03;
  m.divisorLow = 12;
  m.fifosOn = m.attached = m.lineGone = m.thrDirect = m.threPending = false;
  m.overrunPending = m.timeoutPending = m.askModemLines = m.receiveSide = m.thrBursts = false;
  m.lastReceived = 0;
  m.irq = 0;
  m.base = 0;
  m.line = nullptr;
  m.fifoBytes = 16;
  m.holdingBytes = 1;
  m.rxHead = m.rxCount = 0;
  m.voidWrites = 0;
  m.modemInputs.store(msrCts | msrDsr | msrCarrier);
  m.modemDeltas.store(0);
  m.txStarved.store(false);
  m.txHead.store(0);
  m.txTail.store(0);
  m.txQueued = 0;
  m.txRoom = 1;
  m.txLimit = m.txRoom;
}

void uartUseLine(const UartLine* line) { chosenLine = line; }
void uartSetPlatformLine(const UartLine* line) { platformLine = line; }

bool uartAttach(uint16_t base, uint8_t irq) {
  if (uartModel.attached) uartDetach();
  const UartLine* line = chosenLine ? chosenLine : platformLine;
  if (!line) return false;
  {
    InterruptsOff off;
    uartModel.line = line;
    uartModel.base = base;
    uartModel.irq = irq;
  }
  return line->open(base, irq);
}

void uartDetach() {
  if (!uartModel.attached) return;
  uartModel.line->close();
}

void uartLineUp(uint32_t txRoom, int fifoBytes, int holdingBytes) {
  UartModel& m = uartModel;
  m.fifoBytes = fifoBytes;
  m.holdingBytes = holdingBytes;
  m.txRoom = txRoom;
  m.txStarved.store(false);
  m.txHead.store(0);
  m.txTail.store(0);
  m.txQueued = 0;
  m.txLimit = txRoom;
  m.lineGone = false;
  m.attached = true;
  m.thrBursts = false;
  uartLineSetCallerEchoes(false);
  setThrDirect();
}

void uartLineTakesBursts() { uartModel.thrBursts = true; }

void uartLineDown() {
  uartModel.attached = false;
  uartModel.askModemLines = false;
  setThrDirect();
}

int uartLineReceive(uint8_t byte, uint8_t lineErrors) {
  UartModel& m = uartModel;
  int room = m.fifosOn ? m.fifoBytes : m.holdingBytes;
  m.receiveSide = true;
  if (m.rxCount >= room) {
    m.overrunPending = true;
    return 0;
  }
  int at = (m.rxHead + m.rxCount) % uartRxSize;
  m.rxBytes[at] = byte;
  m.rxErrors[at] = uint8_t(lineErrors & (lsrParity | lsrFraming | lsrBreak));
  ++m.rxCount;
  return room - m.rxCount;
}

void uartLineCharacterTimeout() {
  if (uartModel.rxCount > 0) uartModel.timeoutPending = true;
}

void uartLineSetModemInputs(uint8_t inputs) {
  UartModel& m = uartModel;
  inputs &= msrInputs;
  uint8_t was = m.modemInputs.exchange(inputs);
  uint8_t deltas = 0;
  if ((was ^ inputs) & msrCts) deltas |= 0x01;
  if ((was ^ inputs) & msrDsr) deltas |= 0x02;
  if ((was & msrRing) && !(inputs & msrRing)) deltas |= 0x04;  // trailing edge of ring
  if ((was ^ inputs) & msrCarrier) deltas |= 0x08;
  if (deltas) m.modemDeltas.fetch_or(deltas);
}

void uartLineHangUp() {
  uartModel.lineGone = true;
  setThrDirect();
}

void uartLineTransmitterEmpty() { uartModel.threPending = true; }

namespace {
std::atomic<bool> callerEchoes{false};
}  // namespace

void uartLineSetCallerEchoes(bool echoes) { callerEchoes.store(echoes, std::memory_order_relaxed); }

bool uartCallerEchoes() { return callerEchoes.load(std::memory_order_relaxed); }

bool uartLineInterrupt() {
  const UartModel& m = uartModel;
  if (!m.attached || !(m.mcr & mcrOut2)) return false;
  if (uartInterruptCause() & iirNoCause) return false;
  return uartDeliverInterrupt(m.irq);
}

void uartLookAtRoom() {
  UartModel& m = uartModel;
  if (m.line && m.line->collect) m.line->collect();
  m.txLimit = m.txHead.load(std::memory_order_acquire) + m.txRoom;
  if (m.txQueued == m.txLimit) m.txStarved.store(true, std::memory_order_relaxed);
}

uint8_t uartReadOther(uint8_t offset) {
  UartModel& m = uartModel;
  bool latch = m.lcr & lcrDivisorLatch;
  switch (offset) {
    case uartData: {
      if (latch) return m.divisorLow;
      if (m.rxCount == 0) return m.lastReceived;
      m.lastReceived = m.rxBytes[m.rxHead];
      m.rxHead = (m.rxHead + 1) % uartRxSize;
      if (--m.rxCount == 0) {
        m.timeoutPending = false;
        m.receiveSide = m.overrunPending;
      }
      return m.lastReceived;
    }
    case uartInterruptEnable: return latch ? m.divisorHigh : m.ier;
    case uartLineControl: return m.lcr;
    case uartModemControl: return m.mcr;
    case uartModemStatus: {
      // A line that is asked: only while it is up.
      uint8_t inputs = m.attached ? uint8_t(m.line->readModemInputs() & msrInputs) : 0;
      return uint8_t(inputs | m.modemDeltas.exchange(0, std::memory_order_relaxed));
    }
    case uartScratch: return m.scratch;
    default: return 0;  // IIR and LSR answer inline
  }
}

void uartWriteOther(uint8_t offset, uint8_t value) {
  UartModel& m = uartModel;
  bool latch = m.lcr & lcrDivisorLatch;
  switch (offset) {
    case uartData:
      if (latch) {
        m.divisorLow = value;  // a host line's speed is the device's own; kept only to read back
        return;
      }
      // No line, or one hung up, takes every byte into the void; THR stays empty.
      ++m.voidWrites;
      m.threPending = true;
      return;
    case uartInterruptEnable:
      if (latch) {
        m.divisorHigh = value;
        return;
      }
      // Enabling the THR-empty cause while THR has room raises it at once.
      if ((value & ierTransmitterEmpty) && !(m.ier & ierTransmitterEmpty)) {
        uartLookAtRoom();
        if (m.txQueued != m.txLimit || !m.thrDirect) m.threPending = true;
      }
      m.ier = uint8_t(value & 0x0F);
      return;
    case uartInterruptId: {
      bool on = value & fcrEnable;
      if (on != m.fifosOn || (value & fcrClearReceive)) clearReceiveFifo();
      m.fifosOn = on;
      m.fcr = value;
      return;
    }
    case uartLineControl:
      m.lcr = value;
      setThrDirect();
      return;
    case uartModemControl: {
      uint8_t changed = uint8_t(m.mcr ^ value);
      m.mcr = uint8_t(value & 0x1F);
      if ((changed & (mcrDtr | mcrRts)) && m.attached && m.line->setModemControl) m.line->setModemControl(m.mcr);
      return;
    }
    case uartScratch: m.scratch = value; return;
    default: return;
  }
}
