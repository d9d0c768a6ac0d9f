#pragma once
// The serial UART (8250 family, 16550 FIFO), the first 8259 interrupt controller
// and the interrupt vectors, as the PC has them. Two backends stand behind one
// set of registers: a simulation for tests (platform/simulated_uart.h) and a host
// serial device or pseudo-terminal, whose "interrupt" is a service thread that
// runs the installed handler with the interrupt lock held.
//
// Register access is made with interrupts disabled (platform/interrupts.h), as the
// driver does; only the modem status register may be read without.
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
constexpr uint8_t fcrEnable = 0x01, fcrTriggerMask = 0xC0;
constexpr uint8_t lcrDivisorLatch = 0x80;
constexpr uint8_t mcrDtr = 0x01, mcrRts = 0x02, mcrOut2 = 0x08;
constexpr uint8_t lsrDataReady = 0x01, lsrOverrun = 0x02, lsrParity = 0x04, lsrFraming = 0x08, lsrBreak = 0x10,
                  lsrHoldingEmpty = 0x20, lsrTransmitterEmpty = 0x40;
constexpr uint8_t lsrLineErrors = lsrOverrun | lsrParity | lsrFraming | lsrBreak;
constexpr uint8_t msrCts = 0x10, msrDsr = 0x20, msrRing = 0x40, msrCarrier = 0x80;

enum class UartBackend : uint8_t {
  automatic,  // the simulation on the fake platform, the host device otherwise
  simulated,
  hostDevice,
};
// Takes effect at the next uartAttach.
void uartChooseBackend(UartBackend backend);

// Connects the registers to the UART at this base address, wired to this IRQ of
// the first 8259. The host opens the device here (COMDEVICE, else the legacy
// /dev/ttyS0..3 by base address) and answers false when there is none; the
// simulation takes any base.
bool uartAttach(uint16_t base, uint8_t irq);
// Lets the device go (the host puts its line settings back and closes it).
void uartDetach();

inline uint8_t uartRead(uint8_t offset);
inline void uartWrite(uint8_t offset, uint8_t value);

// A cause that the UART raised while interrupts were off is taken as soon as they
// are on again. The host takes it already as they come on, in the enabling
// thread, as the processor would; the simulation leaves raising interrupts to its
// tests. Does nothing when called from inside the handler.
void uartTakePendingInterrupt();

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

// ---- Register access, inline ----
// The handler reads IIR, LSR and MSR and writes THR for every byte it moves. On
// the host device those answer here, from the emulation's state below, so that a
// byte costs no call; every other register, and the simulation, take a call.

// The host device's emulated registers and its transmit queue. They belong to
// platform/host/serial_device.cpp. Plain fields change under the interrupt lock;
// attached, modemLines and txRoom only while no service thread runs.
constexpr uint32_t hostTxSize = 16384;  // a power of two: positions run on and wrap
// Not a character type, so that a store into the queue leaves the compiler free
// to keep the handler's other state in registers.
enum class QueuedByte : uint8_t {};
struct HostUart {
  bool attached;    // the host device answers the registers
  bool thrDirect;   // THR writes go to the queue: attached, latch closed, carrier there
  bool modemLines;  // a real serial line; a pseudo-terminal has none
  bool threPending;

  uint8_t ier;
  uint8_t lcr;
  bool fifosOn;     // FCR has the FIFOs on
  bool rxCause;     // the received-data cause: enabled, and bytes in the FIFO
  uint32_t txRoom;      // what THR takes before it reports full
  uint32_t txQueued;    // position after the last byte THR took; the thread sees it when published
  uint32_t txLimit;     // THR takes bytes up to here; looked at afresh when it is reached
  int rxCount;          // bytes in the receive FIFO
  std::atomic<bool> hungUp;
  std::atomic<bool> carrier;  // a pseudo-terminal's: its other side is open
  std::atomic<bool> txStarved;  // THR found no room: the thread raises THR empty again
  // Bytes taken by THR on their way to the device: THR writes (under the interrupt
  // lock) are the one producer, the service thread the one consumer.
  alignas(64) std::atomic<uint32_t> txTail;  // end of what the thread may write: txQueued, published
  alignas(64) std::atomic<uint32_t> txHead;  // next position the thread writes
  alignas(64) QueuedByte txBytes[hostTxSize];
};
extern HostUart hostUart;

uint8_t uartReadOther(uint8_t offset);
void uartWriteOther(uint8_t offset, uint8_t value);
// The known room of THR ran out: looks how far the thread has come. Interrupt
// lock held.
void hostSerialLookAtRoom();
// THR's bytes are published to the thread once the handler, or servicePort's step,
// is done with them: one store for many bytes.

inline uint8_t uartRead(uint8_t offset) {
  if (hostUart.attached) [[likely]] {
    switch (offset) {
      case uartInterruptId:
        if (hostUart.rxCause) [[unlikely]]
          return uint8_t(0x04 | (hostUart.fifosOn ? iirFifosOn : 0));
        if ((hostUart.ier & ierTransmitterEmpty) && hostUart.threPending) [[likely]] {
          hostUart.threPending = false;
          return uint8_t(0x02 | (hostUart.fifosOn ? iirFifosOn : 0));
        }
        return uint8_t(iirNoCause | (hostUart.fifosOn ? iirFifosOn : 0));
      case uartLineStatus: {
        if (hostUart.txQueued == hostUart.txLimit) [[unlikely]]
          hostSerialLookAtRoom();
        uint8_t status = hostUart.rxCount > 0 ? lsrDataReady : 0;
        if (hostUart.txQueued != hostUart.txLimit) status |= lsrHoldingEmpty;
        // Empty as far as THR last looked at the thread's progress.
        if (hostUart.txLimit - hostUart.txQueued == hostUart.txRoom) status |= lsrTransmitterEmpty;
        return status;
      }
      case uartModemStatus:
        if (!hostUart.modemLines) [[likely]]
          return uint8_t(msrCts | msrDsr | (hostUart.carrier.load(std::memory_order_relaxed) ? msrCarrier : 0));
        break;
      default: break;
    }
  }
  return uartReadOther(offset);
}

inline void uartWrite(uint8_t offset, uint8_t value) {
  if (offset == uartData && hostUart.thrDirect) [[likely]] {
    if (hostUart.txQueued == hostUart.txLimit) [[unlikely]]
      return;  // no room: THRE said so
    hostUart.txBytes[hostUart.txQueued++ % hostTxSize] = QueuedByte(value);
    if (hostUart.txQueued == hostUart.txLimit) [[unlikely]]
      hostSerialLookAtRoom();
    hostUart.threPending = hostUart.txQueued != hostUart.txLimit;
    return;
  }
  uartWriteOther(offset, value);
}
