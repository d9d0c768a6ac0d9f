// Fakes for tests: a scripted keyboard, a manual clock and idle waits that move
// the clock instead of sleeping.
#include <cstring>

#include "platform/clock.h"
#include "platform/fake/fake_state.h"
#include "platform/host/terminal.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/video.h"

// One flag decides whether key reads come from a scripted queue or the real terminal.
// platformStartFake raises it and resets screen, queue, clock, counters and hook, so a test calls
// it before pushing keys or setting a hook, which it would wipe. Nothing here lowers the flag
// again.
bool fakeMode = false;
uint32_t fakeMilliseconds = 10 * 3600000;
int fakeIdleCount = 0;
int fakeBellCount = 0;
FakeIdleHook fakeIdleHook = nullptr;

namespace {
constexpr uint32_t dayMilliseconds = 24u * 3600000u;
struct Key {
  uint8_t character, scanCode;
};
// A ring: keyHead is the oldest unread key, and pushes go to (keyHead + keyCount) % 512, so head
// 510 with 3 waiting writes slot 1.
Key keys[512];
int keyHead = 0, keyCount = 0;
}  // namespace

void platformStartFake(int rows) {
  fakeMode = true;
  videoReset(rows);
  fakeKeyboardClear();
  fakeMilliseconds = 10 * 3600000;
  fakeIdleCount = 0;
  fakeBellCount = 0;
  fakeIdleHook = nullptr;
}

int fakeBells() { return fakeBellCount; }

void fakeClockSet(int hours, int minutes, int seconds) {
  fakeMilliseconds = uint32_t(((hours * 60 + minutes) * 60 + seconds) * 1000) % dayMilliseconds;
}

// Wraps at midnight: 23:59:59 plus 2000 ms is 86401000, which becomes 1000.
void fakeClockAdvance(uint32_t milliseconds) { fakeMilliseconds = (fakeMilliseconds + milliseconds) % dayMilliseconds; }

uint32_t fakeClockMilliseconds() { return fakeMilliseconds; }

void fakeIdleSetHook(FakeIdleHook hook) { fakeIdleHook = hook; }

int fakeIdleWaitCount() { return fakeIdleCount; }

void fakeKeyboardPush(uint8_t character, uint8_t scanCode) {
  // A full ring drops the new key silently, keeping the older ones.
  if (keyCount == 512) return;
  keys[(keyHead + keyCount) % 512] = {character, scanCode};
  ++keyCount;
}

void fakeKeyboardPushText(const char* text) {
  for (; *text; ++text) fakeKeyboardPush(uint8_t(*text));
}

// Old entries stay in the array, but a zero count makes them unreachable.
void fakeKeyboardClear() { keyHead = keyCount = 0; }

bool keyboardKeyWaiting() { return fakeMode ? keyCount > 0 : terminalKeyWaiting(); }

void keyboardReadKey(uint8_t& character, uint8_t& scanCode) {
  if (!fakeMode) {
    terminalReadKey(character, scanCode);
    return;
  }
  if (keyCount == 0) {
    character = scanCode = 0;  // a test that reads more keys than it scripted gets nothing
    return;
  }
  character = keys[keyHead].character;
  scanCode = keys[keyHead].scanCode;
  keyHead = (keyHead + 1) % 512;
  --keyCount;
}
