#pragma once
// The serial UART (8250 family, 16550 FIFO), the first 8259 interrupt controller
// and the interrupt vectors, as the PC has them. Two backends stand behind one
// set of registers: a simulation for tests (platform/simulated_uart.h) and a host
// serial device or pseudo-terminal, whose "interrupt" is a service thread that
// runs the installed handler with the interrupt lock held.
//
// Register access is made with interrupts disabled (platform/interrupts.h), as the
// driver does; only the modem status register may be read without.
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

uint8_t uartRead(uint8_t offset);
void uartWrite(uint8_t offset, uint8_t value);

// A cause that the UART raised while interrupts were off is taken as soon as they
// are on again. The host runs the handler here, in the calling thread, as the
// processor would; the simulation leaves raising interrupts to its tests. Does
// nothing when called from inside the handler.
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
