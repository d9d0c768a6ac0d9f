#pragma once
// The serial driver's one way to the hardware: the UART's registers, the first
// 8259 and the interrupt vectors. The rules of caller/serial_port.cpp use nothing
// else of the machine (besides the interrupt flag), so they run the same on the
// simulated UART and on a host device.
#include <cstdint>

#include "platform/uart.h"

// Connects to the UART at the base address on the IRQ; false refuses the port.
bool attachPortHardware(uint16_t base, uint8_t irq);
void detachPortHardware();

// Per byte, so kept inline.
inline uint8_t readUartRegister(uint8_t offset) { return uartRead(offset); }
inline void writeUartRegister(uint8_t offset, uint8_t value) { uartWrite(offset, value); }
// Interrupts were just enabled again: a cause the UART raised meanwhile is taken.
void takePendingInterrupt();

uint8_t readPicMask();
void writePicMask(uint8_t mask);
void sendEndOfInterrupt();

InterruptHandler readVector(uint16_t vector);
void writeVector(uint16_t vector, InterruptHandler handler);
