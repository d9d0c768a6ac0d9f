// The in-memory platform's services: a scripted keyboard, a manual clock and idle
// waits that move the clock instead of sleeping.
#include "platform/memory/memory.h"

#include <atomic>

#include "platform/machine.h"
#include "platform/memory/simulated_uart.h"
#include "platform/video.h"

namespace {
constexpr uint32_t dayMilliseconds = 24u * 3600000u;
constexpr int keyCapacity = 512;

uint32_t clockMilliseconds = 10 * 3600000;
int idleCount = 0;
// Also bumped by a host line's thread, when a test runs one over this platform.
std::atomic<int> wakeCount{0};
// A wait that something ends (a key, the line) passes this much of the clock;
// one that nothing ends passes its whole time.
constexpr uint32_t wokenWaitMilliseconds = 10;
int bellCount = 0;
MemoryIdleHook idleHook = nullptr;

struct Key {
  uint8_t character, scanCode;
};
Key keys[keyCapacity];
int keyHead = 0, keyCount = 0;

MemoryClockHook clockHook = nullptr;
bool inClockHook = false;

uint32_t memoryMilliseconds() {
  if (clockHook && !inClockHook) {
    inClockHook = true;
    clockHook();
    inClockHook = false;
  }
  return clockMilliseconds;
}

// The hook stands for what happens while the program sleeps; what it does that
// would wake a real wait ends this one early.
void memoryIdleWait(int milliseconds) {
  ++idleCount;
  int wakesBefore = wakeCount.load();
  if (idleHook) idleHook();
  uint32_t slept = milliseconds < 0 ? 0 : uint32_t(milliseconds);
  if (wakeCount.load() != wakesBefore && slept > wokenWaitMilliseconds) slept = wokenWaitMilliseconds;
  memoryClockAdvance(slept);
}

void memoryIdleWake() { ++wakeCount; }

bool memoryKeyWaiting() { return keyCount > 0; }

void memoryReadKey(uint8_t& character, uint8_t& scanCode) {
  if (keyCount == 0) {
    character = scanCode = 0;  // a test that reads more keys than it scripted gets nothing
    return;
  }
  character = keys[keyHead].character;
  scanCode = keys[keyHead].scanCode;
  keyHead = (keyHead + 1) % keyCapacity;
  --keyCount;
}

void memoryBell() { ++bellCount; }

bool keyboardThere = true;
bool memoryKeyboardPresent() { return keyboardThere; }

const PlatformServices memoryServices = {memoryMilliseconds, memoryIdleWait, memoryIdleWake,       memoryKeyWaiting,
                                         memoryReadKey,      memoryBell,     memoryKeyboardPresent};
}  // namespace

void platformStartMemory(int rows) {
  videoSetDrawer(nullptr);
  videoReset(rows);
  memoryKeyboardClear();
  keyboardThere = true;
  clockMilliseconds = 10 * 3600000;
  idleCount = 0;
  wakeCount.store(0);
  bellCount = 0;
  idleHook = nullptr;
  clockHook = nullptr;
  platformSetServices(&memoryServices);
  uartSetPlatformLine(&scriptedLine);
}

int memoryBells() { return bellCount; }

void memoryClockSet(int hours, int minutes, int seconds) {
  clockMilliseconds = uint32_t(((hours * 60 + minutes) * 60 + seconds) * 1000) % dayMilliseconds;
}

void memoryClockAdvance(uint32_t milliseconds) {
  clockMilliseconds = (clockMilliseconds + milliseconds) % dayMilliseconds;
}

uint32_t memoryClockMilliseconds() { return clockMilliseconds; }

void memoryIdleSetHook(MemoryIdleHook hook) { idleHook = hook; }

void memoryClockSetReadHook(MemoryClockHook hook) { clockHook = hook; }

int memoryIdleWaitCount() { return idleCount; }

void memoryKeyboardPush(uint8_t character, uint8_t scanCode) {
  if (keyCount == keyCapacity) return;
  keys[(keyHead + keyCount) % keyCapacity] = {character, scanCode};
  ++keyCount;
  ++wakeCount;
}

void memoryKeyboardPushText(const char* text) {
  for (; *text; ++text) memoryKeyboardPush(uint8_t(*text));
}

void memoryKeyboardClear() { keyHead = keyCount = 0; }

void memoryKeyboardSetPresent(bool present) { keyboardThere = present; }

void memoryRowText(int row, char* out) {
  for (int c = 0; c < videoColumns; ++c) out[c] = char(videoCellAt(row, c).character);
  out[videoColumns] = 0;
}
