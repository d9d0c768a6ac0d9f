// What the platform is the same for everywhere: the services through the table
// the platform's start chose, restore on every way out, the program's end, the
// environment and memory figures.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace {
// Before any start: no clock, no keys, no waiting.
uint32_t noMilliseconds() { return 0; }
void noIdleWait(int) {}
void noIdleWake() {}
bool noKeyWaiting() { return false; }
void noReadKey(uint8_t& character, uint8_t& scanCode) { character = scanCode = 0; }
void noBell() {}
bool noKeyboard() { return false; }
const PlatformServices noServices = {noMilliseconds, noIdleWait, noIdleWake, noKeyWaiting,
                                     noReadKey,      noBell,     noKeyboard};

// Read by the host line's thread (idleWake): set once per start.
std::atomic<const PlatformServices*> services{&noServices};

RestoreHook hooks[16];
std::atomic<int> hookCount{0};
RestoreHook stopHooks[4];
RestoreHook continueHooks[4];
std::atomic<int> stopHookCount{0};
enum RestoreStage : int { notBegun, running, done };
std::atomic<int> restoreStage{notBegun};
const char* stackBase = nullptr;
// Room for a path of any length the system takes, and why.
char endNote[8192];
std::atomic<bool> endNoted{false};

// Lines added after it. A slot is taken first and marked ready once its text is
// in, so that an end that comes meanwhile writes only whole lines.
constexpr int addedNoteCapacity = 4;
char addedNotes[addedNoteCapacity][4200];  // a path of any length the system takes, and more
std::atomic<bool> addedNoteReady[addedNoteCapacity];
std::atomic<int> addedNotesTaken{0};
std::atomic<const char*> moreNote{nullptr};

// The end's lines go to standard error within a bounded time: when that is a
// terminal that has stopped reading, what does not fit is dropped rather than
// holding the process (and a caller's line it inherited) open.
char endText[sizeof endNote + sizeof addedNotes + 4096];

void writeBounded(const char* text, size_t length) {
  int flags = ::fcntl(2, F_GETFL);
  if (flags == -1) return;
  if (!(flags & O_NONBLOCK)) ::fcntl(2, F_SETFL, flags | O_NONBLOCK);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  while (length > 0) {
    ssize_t written = ::write(2, text, length);
    if (written > 0) {
      text += written;
      length -= size_t(written);
      continue;
    }
    if (written == -1 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long left = 200 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) break;
    pollfd room{2, POLLOUT, 0};
    if (::poll(&room, 1, int(left)) == 0) break;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(2, F_SETFL, flags);
}

const char* moreLine() {
  static char text[200];
  const char* more = moreNote.load();
  int past = addedNotesTaken.load() - addedNoteCapacity;
  if (!more || past <= 0) return "";
  std::snprintf(text, sizeof text, more, past);
  return text;
}

void writeEndNote(const char* lastLine = nullptr) {
  size_t at = 0;
  auto add = [&](const char* line) {
    int n = std::snprintf(endText + at, sizeof endText - at, "%s\n", line);
    if (n > 0) at = std::min(sizeof endText - 1, at + size_t(n));
  };
  if (endNoted.load()) add(endNote);
  for (int i = 0; i < addedNoteCapacity; ++i)
    if (addedNoteReady[i].load()) add(addedNotes[i]);
  if (moreLine()[0]) add(moreLine());
  if (lastLine) add(lastLine);
  std::fflush(stderr);
  writeBounded(endText, at);
}

const PlatformServices& current() { return *services.load(std::memory_order_acquire); }
}  // namespace

void platformSetServices(const PlatformServices* chosen) {
  services.store(chosen ? chosen : &noServices, std::memory_order_release);
}

void platformMarkStackBase(const char* here) { stackBase = here; }

void timeOfDay(int& hours, int& minutes) {
  uint32_t ms = current().millisecondsSinceMidnight();
  hours = int(ms / 3600000) % 24;
  minutes = int(ms / 60000) % 60;
}

int millisecondsToNextMinute() {
  uint32_t ms = current().millisecondsSinceMidnight();
  return int(60000 - ms % 60000) + 1;  // one past, so that the minute reads as begun
}

uint32_t biosTickCount() {
  uint32_t ms = current().millisecondsSinceMidnight();
  return uint32_t(uint64_t(ms) * 1193180 / 65536 / 1000);  // the PC timer's 18.2 ticks a second
}

void idleWait(int milliseconds) { current().idleWait(milliseconds); }
void idleWake() { current().idleWake(); }
bool keyboardKeyWaiting() { return current().keyWaiting(); }
bool keyboardPresent() { return current().keyboardPresent(); }
void keyboardReadKey(uint8_t& character, uint8_t& scanCode) { current().readKey(character, scanCode); }
void soundBell() { current().bell(); }

void platformAddRestoreHook(RestoreHook hook) {
  int n = hookCount.load();
  if (n < 16) {
    hooks[n] = hook;
    hookCount = n + 1;
  }
}

void platformAddStopHooks(RestoreHook stopping, RestoreHook continuing) {
  int n = stopHookCount.load();
  if (n < 4) {
    stopHooks[n] = stopping;
    continueHooks[n] = continuing;
    stopHookCount = n + 1;
  }
}

void platformRunStopHooks() {
  for (int i = stopHookCount.load() - 1; i >= 0; --i) stopHooks[i]();
}

void platformRunContinueHooks() {
  for (int i = 0, n = stopHookCount.load(); i < n; ++i) continueHooks[i]();
}

void platformRunRestoreHooksOnce() {
  int expected = notBegun;
  if (restoreStage.compare_exchange_strong(expected, running)) {
    for (int i = hookCount.load() - 1; i >= 0; --i) hooks[i]();
    restoreStage.store(done);
    return;
  }
  // Another thread is restoring (the service thread crashed while the program
  // ended, or the other way round): it is not cut short, within a bound.
  for (int i = 0; i < 200 && restoreStage.load() != done; ++i) {
    timespec pause{0, 10 * 1000 * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
}

void platformRunRestoreHooks() {
  // The program is ending: a signal that comes now must not cut the restore
  // short (closing the local terminal sends SIGHUP while its failed write is
  // being handled). It stays held until the end.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  platformRunRestoreHooksOnce();
}

void platformNoteAtEnd(const char* line) {
  if (endNoted.load()) return;
  std::snprintf(endNote, sizeof endNote, "%s", line);
  endNoted.store(true);
}

void platformAddToEndNote(const char* text) {
  if (!endNoted.load()) {
    platformNoteAtEnd(text);
    return;
  }
  size_t at = std::strlen(endNote);
  std::snprintf(endNote + at, sizeof endNote - at, "%s", text);
}

void platformAddEndNote(const char* line, const char* more) {
  int slot = addedNotesTaken.fetch_add(1);
  if (slot >= addedNoteCapacity) {
    if (more) moreNote.store(more);
    return;
  }
  std::snprintf(addedNotes[slot], sizeof addedNotes[slot], "%s", line);
  addedNoteReady[slot].store(true);
}

const char* platformEndNote() { return endNoted.load() ? endNote : ""; }
const char* platformAddedEndNote(int index) {
  return index >= 0 && index < addedNoteCapacity && addedNoteReady[index].load() ? addedNotes[index] : "";
}
const char* platformMoreEndNote() { return moreLine(); }
void platformForgetAddedEndNotes() {
  moreNote.store(nullptr);
  for (auto& ready : addedNoteReady) ready.store(false);
  addedNotesTaken.store(0);
}
void platformForgetEndNote() {
  endNoted.store(false);
  platformForgetAddedEndNotes();
}

void platformExit(int code) {
  platformRunRestoreHooks();
  writeEndNote();
  std::fflush(nullptr);
  ::_exit(code);
}

void platformFatal(const char* message) {
  platformRunRestoreHooks();
  writeEndNote(message);
  std::fflush(nullptr);
  ::_exit(1);
}

uint32_t freeStackBytes() {
  char here;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) limit.rlim_cur = 8u << 20;
  long used = stackBase ? long(stackBase - &here) : 0;
  if (used < 0) used = -used;
  long free = long(limit.rlim_cur) - used;
  return free < 0 ? 0 : uint32_t(free);
}

int32_t freeHeapBytes() {
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(info.fordblks);
}

ShortString<255> environmentLookup(const char* name) {
  const char* value = std::getenv(name);
  return ShortString<255>(value ? std::string_view(value) : std::string_view());
}

bool environmentLookupPath(const char* name, PathText& value) {
  const char* found = std::getenv(name);
  std::string_view text = found ? std::string_view(found) : std::string_view();
  value = text.size() <= size_t(pathCapacity) ? text : std::string_view();
  return text.size() <= size_t(pathCapacity);
}

void environmentSet(const char* name, std::string_view value) {
  char text[pathCapacity + 1];
  size_t n = value.size() < sizeof text - 1 ? value.size() : sizeof text - 1;
  for (size_t i = 0; i < n; ++i) text[i] = value[i];
  text[n] = 0;
  if (n == 0) ::unsetenv(name);
  else ::setenv(name, text, 1);
}
