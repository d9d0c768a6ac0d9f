#pragma once
// Inside the platform: what the host and the in-memory platform use to set up
// the machine they stand under, and the interrupt delivery that line backends
// share. Nothing outside platform/ includes this.
#include <cstdint>

#include "platform/uart.h"
#include "platform/video.h"

// Runs the handler on vector 08h + irq, with interrupts disabled, when the 8259's
// mask lets the IRQ through. Returns whether a handler ran; never nests in one
// thread (a delivery from inside the handler is refused).
bool uartDeliverInterrupt(uint8_t irq);
// True while the calling thread runs the handler.
bool uartInsideHandler();
// Power-on state of the 8259 mask and the vectors.
void picResetMachine();
// End of interrupts sent since the reset.
int picEndOfInterrupts();

// Runs each time a thread is about to enable interrupts from its outermost
// disable, with the interrupt lock still held; null for none. A line whose
// interrupt can become pending while interrupts are off delivers it here.
using InterruptsOnHook = void (*)();
void setInterruptsOnHook(InterruptsOnHook hook);

// The line uartAttach takes when none was chosen with uartUseLine.
void uartSetPlatformLine(const UartLine* line);

// The services that differ between the host and the in-memory platform, chosen
// once by the platform's start; clock.h, idle.h, keyboard.h and soundBell reach
// them through this table alone, and never ask which one is in use.
struct PlatformServices {
  uint32_t (*millisecondsSinceMidnight)();
  void (*idleWait)(int milliseconds);
  void (*idleWake)();  // from any thread
  bool (*keyWaiting)();
  void (*readKey)(uint8_t& character, uint8_t& scanCode);
  void (*bell)();
  bool (*keyboardPresent)();
};
void platformSetServices(const PlatformServices* services);
// The restore hooks, once, from a signal handler that already holds every other
// signal; platformRunRestoreHooks holds them itself first.
void platformRunRestoreHooksOnce();
// Where the program's stack starts, for freeStackBytes; unset, the whole limit is free.
void platformMarkStackBase(const char* here);

// A new, blank grid of the given rows; the drawer stays.
void videoReset(int rowCount);
