// The interrupt flag as a lock shared with the serial service thread. Disabling
// nests; an enable with nothing held (as the drain loop does once) is harmless.
#include "platform/interrupts.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::mutex flagLock;
std::atomic<std::thread::id> owner{};
int depth = 0;  // only touched by the owner
}  // namespace

void disableInterrupts() {
  if (owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++depth;
    return;
  }
  flagLock.lock();
  owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth = 1;
}

void enableInterrupts() {
  if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--depth > 0) return;
  owner.store(std::thread::id(), std::memory_order_relaxed);
  flagLock.unlock();
}
