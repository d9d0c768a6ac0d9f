#pragma once
// The in-memory platform's line under the UART model, and the model's registers
// as a test sees them: a scripted receive side, modem lines set by the test, a
// record of every byte written to THR, and a way to raise the port's interrupt
// (the handler on the attached IRQ's vector runs at once).
//
// The transmitter is instant by default: a byte written to THR leaves at once and
// THR is empty again, with its interrupt cause raised. With the line made slow, a
// byte stays in THR until simulatedUartTransmitDone.
#include <cstdint>
#include <string_view>

#include "platform/uart.h"

// The scripted line as a backend, for uartUseLine.
extern const UartLine scriptedLine;

// Power-on state: LCR 03h, MCR 00h, IER 00h, FIFO off, divisor 12 (9600 baud),
// carrier and CTS on, nothing received or sent, not attached; the 8259 mask B8h and
// every vector at its default.
void simulatedUartReset();
// Sets a register as the system left it before the program ran (no side effects).
void simulatedUartPreset(uint8_t offset, uint8_t value);
// A register as it stands, without the side effects of a read.
uint8_t simulatedUartPeek(uint8_t offset);
uint8_t simulatedUartDivisorLow();
uint8_t simulatedUartLastFcr();
bool simulatedUartFifoOn();

bool simulatedUartAttached();
uint16_t simulatedUartBase();
uint8_t simulatedUartIrq();

void simulatedUartSetCarrier(bool on);
void simulatedUartSetCts(bool on);

// Received bytes: into the FIFO (16 bytes) or, with the FIFO off, the one holding
// register. A byte that finds no room is lost and sets overrun. lineErrors are LSR
// bits 2-4 (parity, framing, break) that come with this byte.
void simulatedUartArrive(uint8_t byte, uint8_t lineErrors = 0);
// The FIFO's character time-out: a cause while fewer bytes than the trigger level
// wait; it ends when the FIFO is empty.
void simulatedUartCharacterTimeout();
int simulatedUartReceiveWaiting();
// Raises the port's interrupt: the handler runs when the UART has an enabled
// cause, OUT2 is on and the 8259 lets the IRQ through. Returns whether it ran.
bool simulatedUartRaiseInterrupt();
// Each byte arrives and raises the interrupt (with the FIFO on, a time-out follows
// so that a short burst is delivered too).
void simulatedUartReceive(std::string_view bytes);

void simulatedUartSetSlowLine(bool slow);
// The byte in THR has left (slow line): THR is empty and its cause raised.
void simulatedUartTransmitDone();
// Every byte written to THR, in order (the first 65536).
std::string_view simulatedUartSent();
void simulatedUartClearSent();

// End of interrupts the handlers sent since the reset.
int picEndOfInterruptCount();
