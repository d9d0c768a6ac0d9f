#pragma once
// The serial UART (8250 family, 16550 FIFO), the first 8259 interrupt controller
// and the interrupt vectors, as the PC has them. One register model stands for
// the UART whatever carries its line: a line backend (UartLine) only moves bytes
// and modem lines, as a chardev does under QEMU's serial device. The host's
// backend is a tty or pty device served by a thread whose "interrupt" runs the
// installed handler with the interrupt lock held; the in-memory platform's is a
// scripted line.
//
// Register access is made with interrupts disabled (platform/interrupts.h), as the
// driver does; only the modem status register may be read without.
//
// Map: register numbers and bits; the line backend interface; attach and the
// 8259 and vectors; the model's state and its per-byte registers, inline.
#include <atomic>
#include <cstdint>

// Register offsets from the base address.
constexpr uint8_t uartData = 0;           // RBR (read) / THR (write); divisor low with DLAB
constexpr uint8_t uartInterruptEnable = 1; // IER; divisor high with DLAB
constexpr uint8_t uartInterruptId = 2;    // IIR (read) / FCR (write)
constexpr uint8_t uartLineControl = 3;    // LCR
constexpr uint8_t uartModemControl = 4;   // MCR
constexpr uint8_t uartLineStatus = 5;     // LSR
constexpr uint8_t uartModemStatus = 6;    // MSR
constexpr uint8_t uartScratch = 7;

// Bits.
constexpr uint8_t ierReceivedData = 0x01, ierTransmitterEmpty = 0x02, ierLineStatus = 0x04, ierModemStatus = 0x08;
constexpr uint8_t iirNoCause = 0x01, iirCauseMask = 0x06, iirFifoTimeout = 0x08, iirFifosOn = 0xC0;
constexpr uint8_t fcrEnable = 0x01, fcrClearReceive = 0x02, fcrTriggerMask = 0xC0;
constexpr uint8_t lcrDivisorLatch = 0x80;
constexpr uint8_t mcrDtr = 0x01, mcrRts = 0x02, mcrOut2 = 0x08;
constexpr uint8_t lsrDataReady = 0x01, lsrOverrun = 0x02, lsrParity = 0x04, lsrFraming = 0x08, lsrBreak = 0x10,
                  lsrHoldingEmpty = 0x20, lsrTransmitterEmpty = 0x40;
constexpr uint8_t lsrLineErrors = lsrOverrun | lsrParity | lsrFraming | lsrBreak;
constexpr uint8_t msrCts = 0x10, msrDsr = 0x20, msrRing = 0x40, msrCarrier = 0x80;
constexpr uint8_t msrInputs = msrCts | msrDsr | msrRing | msrCarrier;

// ---- Line backends ----------------------------------------------------------
// What a line implements. Every function but open runs with the interrupt lock
// held. Bytes received go in through uartLineReceive, modem inputs through
// uartLineSetModemInputs, a hang-up through uartLineHangUp, and an emptied
// holding register through uartLineTransmitterEmpty; bytes to send wait in the
// model's transmit queue (txBytes, from txHead to txTail) and the line moves
// txHead on as they leave.
struct UartLine {
  // Connects the line for the UART at this base and IRQ and calls uartLineUp;
  // false when there is no line to carry it.
  bool (*open)(uint16_t base, uint8_t irq);
  // Lets the line go; the model is told through uartLineDown.
  void (*close)();
  // THR's known room ran out: the line takes what it can of what was sent now,
  // on the thread that wrote THR. Null for a line whose own thread alone moves
  // txHead.
  void (*collect)();
  // DTR or RTS changed (the new MCR); null when the line has none.
  void (*setModemControl)(uint8_t mcr);
  // The modem inputs (MSR bits 4-7) read from the line itself, while the model's
  // askModemLines is set; otherwise uartLineSetModemInputs keeps them.
  uint8_t (*readModemInputs)();
};

// The line that uartAttach connects: null gives the platform's own (the host
// device, or the in-memory platform's scripted line). Takes effect at the next
// uartAttach.
void uartUseLine(const UartLine* line);

// For backends, interrupt lock held. The line is up: the registers answer it,
// THR takes txRoom bytes before it reports full, and the receive FIFO holds
// fifoBytes with the FIFO on and holdingBytes with it off.
void uartLineUp(uint32_t txRoom, int fifoBytes, int holdingBytes);
// After uartLineUp: the line has no transmit register of its own (a host's
// descriptor), so that THR may take every byte it has room for in one write
// (uartWriteBurst). The register model's own lines take one byte a write.
void uartLineTakesBursts();
void uartLineDown();
// A received byte, with its line errors (LSR bits 2-4); one that finds no room
// is lost and sets overrun. Answers the room left.
int uartLineReceive(uint8_t byte, uint8_t lineErrors = 0);
// The FIFO's character time-out: a cause while fewer bytes than the trigger
// level wait; it ends when the FIFO is empty.
void uartLineCharacterTimeout();
// CTS, DSR, RI and DCD as the line has them now; a change is noted in MSR's
// delta bits.
void uartLineSetModemInputs(uint8_t inputs);
// The line is gone: THR takes every byte into the void from now on.
void uartLineHangUp();
// The holding register has room again: its cause is raised.
void uartLineTransmitterEmpty();
// The caller's own terminal shows what it types (a telnet client that refused
// our echo), so the line editor's echo must not reach it. Off when a line comes
// up; the line's thread sets it, the foreground reads it, without the lock.
void uartLineSetCallerEchoes(bool echoes);
bool uartCallerEchoes();
// The UART's interrupt, when it has an enabled cause, OUT2 is on and the 8259
// lets the IRQ through. Answers whether the handler ran.
bool uartLineInterrupt();

// ---- Attach, 8259, vectors --------------------------------------------------
// Connects the registers to the UART at this base address, wired to this IRQ of
// the first 8259, over the chosen line; false when the line cannot serve it.
bool uartAttach(uint16_t base, uint8_t irq);
// Lets the line go (the host puts its device's settings back and closes it).
void uartDetach();

// The 8259's interrupt mask register (port 21h) and the non-specific end of
// interrupt (20h to port 20h).
uint8_t picReadMask();
void picWriteMask(uint8_t mask);
void picEndOfInterrupt();

// Interrupt vectors. Every vector starts out at a handler that does nothing, as a
// vector left to the system's default would.
using InterruptHandler = void (*)();
InterruptHandler getInterruptVector(uint8_t vector);
void setInterruptVector(uint8_t vector, InterruptHandler handler);
void unhandledInterrupt();

// ---- The register model -----------------------------------------------------
// The handler reads IIR, LSR and MSR and writes THR for every byte it moves:
// those answer inline, so that a byte costs no call; the other registers take
// one (uartReadOther, uartWriteOther).
constexpr uint32_t uartTxSize = 16384;  // a power of two: positions run on and wrap
constexpr int uartRxSize = 256;
// Not a character type, so that a store into the queue leaves the compiler free
// to keep the handler's other state in registers.
enum class QueuedByte : uint8_t {};

// Plain fields change under the interrupt lock; txRoom, fifo sizes and askModemLines
// only while no line thread runs.
struct UartModel {
  uint8_t ier, lcr, mcr, fcr, scratch, divisorLow, divisorHigh;
  bool fifosOn;
  bool attached;       // a line answers
  bool lineGone;       // hung up: THR writes go into the void
  bool thrDirect;      // THR writes go to the queue: attached, latch closed, line there
  bool threPending;    // THR-empty cause, until IIR reports it
  bool overrunPending;
  bool timeoutPending;
  bool askModemLines;  // MSR asks the line (a real serial line) rather than modemInputs
  bool receiveSide;    // bytes received or an overrun: one flag for the per-byte reads to test
  bool thrBursts;      // a line with no transmit register of its own: THR takes many bytes at once
  uint8_t lastReceived;
  uint8_t irq;
  uint16_t base;
  const UartLine* line;
  int fifoBytes, holdingBytes;
  int rxHead, rxCount;
  uint32_t voidWrites;  // THR writes that went nowhere
  uint32_t txRoom;      // what THR takes before it reports full
  uint32_t txQueued;    // position after the last byte THR took; the line sees it when published
  uint32_t txLimit;     // THR takes bytes up to here; looked at afresh when it is reached
  std::atomic<uint8_t> modemInputs;  // CTS DSR RI DCD, for a line that tells them
  std::atomic<uint8_t> modemDeltas;  // MSR bits 0-3; MSR is read without the lock
  std::atomic<bool> txStarved;       // THR found no room: the line raises THR empty again
  uint8_t rxBytes[uartRxSize];
  uint8_t rxErrors[uartRxSize];
  // Bytes THR took on their way to the line: THR writes (under the interrupt
  // lock) are the one producer, the line the one consumer.
  alignas(64) std::atomic<uint32_t> txTail;  // end of what the line may send: txQueued, published
  alignas(64) std::atomic<uint32_t> txHead;  // next position the line sends
  alignas(64) QueuedByte txBytes[uartTxSize];
};
extern UartModel uartModel;

// Power-on state: LCR 03h, MCR 00h, IER 00h, FIFO off, divisor 12 (9600 baud),
// CTS, DSR and carrier on, nothing received or queued, no line.
void uartPowerOn();
uint8_t uartReadOther(uint8_t offset);
void uartWriteOther(uint8_t offset, uint8_t value);
// The known room of THR ran out: looks how far the line has come.
void uartLookAtRoom();
// What THR took goes to the line's thread: one store for many bytes.
inline void uartPublishQueued() {
  if (uartModel.txTail.load(std::memory_order_relaxed) != uartModel.txQueued)
    uartModel.txTail.store(uartModel.txQueued, std::memory_order_release);
}

inline int uartTriggerLevel() {
  constexpr int levels[4] = {1, 4, 8, 14};
  return levels[(uartModel.fcr & fcrTriggerMask) >> 6];
}

// The cause IIR reports, by the 16550's priorities; no side effects. With
// nothing received, and no overrun (the common case while output runs), only THR
// empty and the modem status can be pending.
[[gnu::always_inline]] inline uint8_t uartInterruptCause() {
  const UartModel& m = uartModel;
  if (m.receiveSide) [[unlikely]] {
    if ((m.ier & ierLineStatus) && (m.overrunPending || (m.rxCount > 0 && m.rxErrors[m.rxHead]))) return 0x06;
    if ((m.ier & ierReceivedData) && m.rxCount > 0) {
      if (!m.fifosOn || m.rxCount >= uartTriggerLevel()) return 0x04;
      if (m.timeoutPending) return 0x0C;
    }
  }
  if ((m.ier & ierTransmitterEmpty) && m.threPending) [[likely]]
    return 0x02;
  if ((m.ier & ierModemStatus) && m.modemDeltas.load(std::memory_order_relaxed)) return 0x00;
  return iirNoCause;
}

// LSR's receive side (DR, overrun, the head byte's errors); reading clears the
// errors it reports.
inline uint8_t uartReceiveStatus() {
  UartModel& m = uartModel;
  uint8_t status = m.overrunPending ? lsrOverrun : 0;
  m.overrunPending = false;
  m.receiveSide = m.rxCount > 0;
  if (m.rxCount > 0) {
    status |= uint8_t(lsrDataReady | m.rxErrors[m.rxHead]);
    m.rxErrors[m.rxHead] = 0;
  }
  return status;
}

[[gnu::always_inline]] inline uint8_t uartRead(uint8_t offset) {
  UartModel& m = uartModel;
  switch (offset) {
    case uartInterruptId: {
      uint8_t cause = uartInterruptCause();
      if (cause == 0x02) m.threPending = false;  // reading IIR clears the THR-empty cause it reports
      return uint8_t(cause | (m.fifosOn ? iirFifosOn : 0));
    }
    case uartLineStatus: {
      if (m.txQueued == m.txLimit) [[unlikely]]
        uartLookAtRoom();
      uint8_t status = m.txQueued != m.txLimit ? lsrHoldingEmpty : 0;
      // Empty as far as THR last looked at the line's progress.
      if (m.txLimit - m.txQueued == m.txRoom) status |= lsrTransmitterEmpty;
      if (m.receiveSide) [[unlikely]]
        status |= uartReceiveStatus();
      return status;
    }
    case uartModemStatus:
      if (!m.askModemLines) [[likely]] {
        uint8_t status = m.modemInputs.load(std::memory_order_relaxed);
        if (m.modemDeltas.load(std::memory_order_relaxed)) [[unlikely]]
          status |= m.modemDeltas.exchange(0, std::memory_order_relaxed);
        return status;
      }
      break;
    default: break;
  }
  return uartReadOther(offset);
}

// How many bytes THR takes in one burst now: 0 unless the line takes bursts.
[[gnu::always_inline]] inline uint32_t uartBurstRoom() {
  const UartModel& m = uartModel;
  return m.thrBursts && m.thrDirect ? m.txLimit - m.txQueued : 0;
}

// Bytes into THR at once, as many single writes would put them; count is at
// most uartBurstRoom().
inline void uartWriteBurst(const uint8_t* bytes, uint32_t count) {
  UartModel& m = uartModel;
  uint32_t at = m.txQueued % uartTxSize;
  uint32_t first = count < uartTxSize - at ? count : uartTxSize - at;
  __builtin_memcpy(m.txBytes + at, bytes, first);
  __builtin_memcpy(m.txBytes, bytes + first, count - first);
  m.txQueued += count;
  if (m.txQueued == m.txLimit) [[unlikely]]
    uartLookAtRoom();
  m.threPending = m.txQueued != m.txLimit;
}

[[gnu::always_inline]] inline void uartWrite(uint8_t offset, uint8_t value) {
  UartModel& m = uartModel;
  if (offset == uartData && m.thrDirect) [[likely]] {
    if (m.txQueued == m.txLimit) [[unlikely]]
      return;  // no room: THRE said so
    m.txBytes[m.txQueued++ % uartTxSize] = QueuedByte(value);
    if (m.txQueued == m.txLimit) [[unlikely]]
      uartLookAtRoom();
    m.threPending = m.txQueued != m.txLimit;
    return;
  }
  uartWriteOther(offset, value);
}
