// The host process: start-up of the real services, restore on every way out,
// fatal errors, the bell, memory figures, the clock, idle waits and the
// environment.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fake/fake_state.h"
#include "platform/host/terminal.h"
#include "platform/idle.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {
RestoreHook hooks[16];
std::atomic<int> hookCount{0};
std::atomic<bool> restoring{false};
int wakePipe[2] = {-1, -1};
char* stackBase = nullptr;

void onSignal(int signalNumber) {
  platformRunRestoreHooks();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

uint32_t hostMillisecondsSinceMidnight() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  return uint32_t(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + now.tv_nsec / 1000000);
}
}  // namespace

void platformAddRestoreHook(RestoreHook hook) {
  int n = hookCount.load();
  if (n < 16) {
    hooks[n] = hook;
    hookCount = n + 1;
  }
}

void platformRunRestoreHooks() {
  if (restoring.exchange(true)) return;
  for (int i = hookCount.load() - 1; i >= 0; --i) hooks[i]();
}

void platformStartHost() {
  char here;
  stackBase = &here;
  fakeMode = false;
  ::signal(SIGPIPE, SIG_IGN);  // a closed output is a failed write, reported as such
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &action, nullptr);
  if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  int rows = terminalStart();
  ShortString<255> overrideRows = environmentLookup("OVCRT");
  // OVCRT keeps the PC's 25 rows whatever the terminal reports.
  if (!overrideRows.empty() || rows == 0) rows = 25;
  if (rows < 25) rows = 25;  // the status line's row is fixed; a smaller terminal shows what fits
  videoReset(rows);
}

bool platformIsFake() { return fakeMode; }

void platformExit(int code) {
  platformRunRestoreHooks();
  std::fflush(nullptr);
  ::_exit(code);
}

void platformFatal(const char* message) {
  platformRunRestoreHooks();
  std::fprintf(stderr, "%s\n", message);
  std::fflush(nullptr);
  ::_exit(1);
}

void soundBell() {
  if (fakeMode) {
    ++fakeBellCount;
    return;
  }
  terminalBell();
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

void timeOfDay(int& hours, int& minutes) {
  uint32_t ms = fakeMode ? fakeMilliseconds : hostMillisecondsSinceMidnight();
  hours = int(ms / 3600000) % 24;
  minutes = int(ms / 60000) % 60;
}

uint32_t biosTickCount() {
  uint32_t ms = fakeMode ? fakeMilliseconds : hostMillisecondsSinceMidnight();
  return uint32_t(uint64_t(ms) * 1193180 / 65536 / 1000);  // the PC timer's 18.2 ticks a second
}

void idleWait(int milliseconds) {
  if (fakeMode) {
    ++fakeIdleCount;
    fakeClockAdvance(uint32_t(milliseconds));
    if (fakeIdleHook) fakeIdleHook();
    return;
  }
  pollfd watched[2];
  int n = 0;
  if (wakePipe[0] >= 0) watched[n++] = {wakePipe[0], POLLIN, 0};
  int input = terminalInputDescriptor();
  if (input >= 0) watched[n++] = {input, POLLIN, 0};
  ::poll(watched, nfds_t(n), milliseconds);
  if (wakePipe[0] >= 0 && (watched[0].revents & POLLIN)) {
    char drain[64];
    while (::read(wakePipe[0], drain, sizeof drain) > 0) {
    }
  }
}

void idleWake() {
  if (wakePipe[1] >= 0) {
    char one = 1;
    (void)!::write(wakePipe[1], &one, 1);
  }
}
