#pragma once
// Inside the platform room: the two UART backends behind platform/uart.h, and the
// interrupt delivery they share.
#include <cstdint>

// Runs the handler on vector 08h + irq, with interrupts disabled, when the 8259's
// mask lets the IRQ through. Returns whether a handler ran; never nests in one
// thread (a delivery from inside the handler is refused).
bool uartDeliverInterrupt(uint8_t irq);
// True while the calling thread runs the handler.
bool uartInsideHandler();
// Power-on state of the 8259 mask and the vectors (the simulation's reset).
void uartResetMachine();

// Runs each time a thread is about to enable interrupts from its outermost
// disable, with the interrupt lock still held; null for none. A backend whose
// interrupt can become pending while interrupts are off delivers it here.
using InterruptsOnHook = void (*)();
void setInterruptsOnHook(InterruptsOnHook hook);

bool simulatedUartAttach(uint16_t base, uint8_t irq);
void simulatedUartDetach();
uint8_t simulatedUartRead(uint8_t offset);
void simulatedUartWrite(uint8_t offset, uint8_t value);

bool hostSerialAttach(uint16_t base, uint8_t irq);
void hostSerialDetach();
uint8_t hostSerialRead(uint8_t offset);
void hostSerialWrite(uint8_t offset, uint8_t value);
void hostSerialTakePending();
