// The interrupt flag as a lock shared with the serial service thread. Disabling
// nests; an enable with nothing held (as the drain loop does once) is harmless.
//
// The foreground takes the flag several times for every line it sends, and holds
// it only briefly; so does the thread. The flag is a word of its own: taking it
// is one compare-and-swap, giving it back a plain store. Who finds it taken spins
// a little, and then looks again after short sleeps, so that no release needs to
// wake anyone.
#include "platform/interrupts.h"

#include <sched.h>
#include <time.h>

#include <atomic>

#include "platform/machine.h"

namespace {
alignas(64) std::atomic<bool> flagTaken{false};  // a cache line of its own
std::atomic<InterruptsOnHook> interruptsOnHook{nullptr};
thread_local int depth = 0;  // how deeply this thread has disabled

constexpr int spinTurns = 2000;
constexpr int yieldTurns = 20;
constexpr long sleepNanoseconds = 20000;

bool tryTake() {
  bool expected = false;
  return flagTaken.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The other side holds the flag: it lets go within microseconds, unless it was
// preempted holding it.
void takeContended() {
  for (int turn = 0;; ++turn) {
    if (!flagTaken.load(std::memory_order_relaxed) && tryTake()) return;
    if (turn < spinTurns) {
      pauseBriefly();
    } else if (turn < spinTurns + yieldTurns) {
      ::sched_yield();
    } else {
      timespec pause{0, sleepNanoseconds};
      ::nanosleep(&pause, nullptr);
    }
  }
}
}  // namespace

void disableInterrupts() {
  if (depth++ > 0) return;
  if (!tryTake()) takeContended();
}

void enableInterrupts() {
  if (depth == 0) return;
  if (depth == 1) {
    // As on the processor, a pending interrupt comes in the moment the flag is set
    // again: the hook runs it while the lock is still held, with the flag nested.
    if (InterruptsOnHook hook = interruptsOnHook.load(std::memory_order_relaxed)) hook();
  }
  if (--depth > 0) return;
  flagTaken.store(false, std::memory_order_release);
}

void setInterruptsOnHook(InterruptsOnHook hook) { interruptsOnHook.store(hook, std::memory_order_relaxed); }
