// The interrupt flag as a lock between the foreground and the serial service
// thread: it nests, an enable with nothing held does nothing, and two threads
// never hold it at once. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>

#include "platform/interrupts.h"

namespace {
long counted = 0;  // changed only with interrupts disabled

void countUnderTheFlag(int turns) {
  enableInterrupts();  // nothing held: harmless
  for (int i = 0; i < turns; ++i) {
    InterruptsOff outer;
    ++counted;
    {
      InterruptsOff inner;
      ++counted;
    }
    ++counted;  // the inner enable let nothing go
  }
  enableInterrupts();
}

TEST(InterruptLock, NestsAndKeepsTwoThreadsApart) {
  constexpr int turns = 20000;
  counted = 0;
  std::thread other(countUnderTheFlag, turns);
  countUnderTheFlag(turns);
  other.join();
  InterruptsOff off;
  EXPECT_EQ(counted, 6L * turns);
}

TEST(InterruptLock, AStrayEnableDoesNotLetAHeldFlagGo) {
  disableInterrupts();
  disableInterrupts();
  enableInterrupts();
  bool taken = false;
  std::thread other([&] {
    InterruptsOff off;
    taken = true;
  });
  // The other thread cannot have it while this one holds it once more.
  {
    InterruptsOff still;
    EXPECT_FALSE(taken);
  }
  enableInterrupts();
  other.join();
  EXPECT_TRUE(taken);
}
}  // namespace
