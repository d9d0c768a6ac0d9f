// The parts of the PC that every line shares: the 8259's mask and the interrupt
// vectors, and the delivery of the UART's interrupt to its handler. The vectors
// and the mask are read by the host line's service thread, so they are atomics.
#include <atomic>

#include "platform/interrupts.h"
#include "platform/machine.h"

namespace {
// What a PC's 8259 commonly holds under DOS: timer, keyboard, cascade and floppy
// let through, every serial IRQ masked.
std::atomic<uint8_t> picMask{0xB8};
// Null stands for the default handler.
std::atomic<InterruptHandler> vectors[256];
std::atomic<int> endOfInterruptCount{0};

thread_local bool insideHandler = false;
}  // namespace

void unhandledInterrupt() { picEndOfInterrupt(); }

void picResetMachine() {
  picMask.store(0xB8, std::memory_order_relaxed);
  for (auto& v : vectors) v.store(nullptr, std::memory_order_relaxed);
  endOfInterruptCount.store(0, std::memory_order_relaxed);
}

int picEndOfInterrupts() { return endOfInterruptCount.load(std::memory_order_relaxed); }

uint8_t picReadMask() { return picMask.load(std::memory_order_relaxed); }
void picWriteMask(uint8_t mask) { picMask.store(mask, std::memory_order_relaxed); }
// On the PC the end of interrupt re-arms the IRQ; here delivery is decided afresh
// at every run, so it is only counted.
// Called by handlers, which run with the interrupt lock held: one writer at a time.
void picEndOfInterrupt() {
  endOfInterruptCount.store(endOfInterruptCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

InterruptHandler getInterruptVector(uint8_t vector) {
  InterruptHandler handler = vectors[vector].load(std::memory_order_acquire);
  return handler ? handler : unhandledInterrupt;
}

void setInterruptVector(uint8_t vector, InterruptHandler handler) {
  vectors[vector].store(handler == unhandledInterrupt ? nullptr : handler, std::memory_order_release);
}

bool uartInsideHandler() { return insideHandler; }

bool uartDeliverInterrupt(uint8_t irq) {
  if (insideHandler || irq > 7) return false;
  InterruptsOff off;
  if (picMask.load(std::memory_order_relaxed) & (1u << irq)) return false;
  InterruptHandler handler = getInterruptVector(uint8_t(0x08 + irq));
  insideHandler = true;
  handler();
  insideHandler = false;
  return true;
}
