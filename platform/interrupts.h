#pragma once
// The processor's interrupt flag, for state shared with the serial handler. On the
// host the handler runs on a service thread, and disabling interrupts takes a lock
// that the thread holds while it runs the handler. Calls nest.
void disableInterrupts();
void enableInterrupts();

// Holds interrupts off for a scope.
struct InterruptsOff {
  InterruptsOff() { disableInterrupts(); }
  ~InterruptsOff() { enableInterrupts(); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
};
