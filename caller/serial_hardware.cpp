// Hardware access of the serial driver, through platform/uart.h only. On the PC
// these are port input and output (the UART at its base, the 8259 at 20h/21h) and
// DOS's get and set vector.
#include "caller/serial_hardware.h"

bool attachPortHardware(uint16_t base, uint8_t irq) { return uartAttach(base, irq); }
void detachPortHardware() { uartDetach(); }

void takePendingInterrupt() { uartTakePendingInterrupt(); }

uint8_t readPicMask() { return picReadMask(); }
void writePicMask(uint8_t mask) { picWriteMask(mask); }
void sendEndOfInterrupt() { picEndOfInterrupt(); }

InterruptHandler readVector(uint16_t vector) { return getInterruptVector(uint8_t(vector)); }
void writeVector(uint16_t vector, InterruptHandler handler) { setInterruptVector(uint8_t(vector), handler); }
