// The UART seam: which backend answers the registers, and the parts of the PC that
// both backends share, the 8259's mask and the interrupt vectors. The vectors and
// the mask are read by the host's service thread, so they are atomics.
#include "platform/uart.h"

#include <atomic>

#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/uart_backends.h"

namespace {
UartBackend chosenBackend = UartBackend::automatic;
UartBackend attachedBackend = UartBackend::simulated;
bool attached = false;

// What a PC's 8259 commonly holds under DOS: timer, keyboard, cascade and floppy
// let through, every serial IRQ masked.
std::atomic<uint8_t> picMask{0xB8};
// Null stands for the default handler.
std::atomic<InterruptHandler> vectors[256];
std::atomic<int> endOfInterruptCount{0};

thread_local bool insideHandler = false;
}  // namespace

void unhandledInterrupt() { picEndOfInterrupt(); }

void uartResetMachine() {
  picMask.store(0xB8, std::memory_order_relaxed);
  for (auto& v : vectors) v.store(nullptr, std::memory_order_relaxed);
  endOfInterruptCount.store(0, std::memory_order_relaxed);
}

int picEndOfInterruptCount() { return endOfInterruptCount.load(std::memory_order_relaxed); }

void uartChooseBackend(UartBackend backend) { chosenBackend = backend; }

bool uartAttach(uint16_t base, uint8_t irq) {
  if (attached) uartDetach();
  UartBackend backend = chosenBackend;
  if (backend == UartBackend::automatic)
    backend = platformIsFake() ? UartBackend::simulated : UartBackend::hostDevice;
  bool ok = backend == UartBackend::simulated ? simulatedUartAttach(base, irq) : hostSerialAttach(base, irq);
  if (!ok) return false;
  attachedBackend = backend;
  attached = true;
  return true;
}

void uartDetach() {
  if (!attached) return;
  attached = false;
  if (attachedBackend == UartBackend::simulated) simulatedUartDetach();
  else hostSerialDetach();
}

uint8_t uartReadOther(uint8_t offset) {
  if (attachedBackend == UartBackend::hostDevice) return hostSerialRead(offset);
  return simulatedUartRead(offset);
}

void uartWriteOther(uint8_t offset, uint8_t value) {
  if (attachedBackend == UartBackend::hostDevice) hostSerialWrite(offset, value);
  else simulatedUartWrite(offset, value);
}

void uartTakePendingInterrupt() {
  if (attached && attachedBackend == UartBackend::hostDevice && !insideHandler) hostSerialTakePending();
}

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
