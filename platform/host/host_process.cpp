// The host process: start-up of the real services, restore on every way out,
// fatal errors, the bell, memory figures, the clock, idle waits and the
// environment.
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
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
enum RestoreStage : int { notBegun, running, done };
std::atomic<int> restoreStage{notBegun};
int wakePipe[2] = {-1, -1};
char* stackBase = nullptr;
// A stack overflow leaves no stack for the handler; this one serves it.
alignas(16) char signalStack[64 * 1024];

// Every signal whose default action ends the program. SIGPIPE is not among them:
// it stays ignored, so that a write to a closed pipe, socket or line fails and
// takes the orderly way (the failed-write report, or the caller's hang-up).
constexpr int endingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

void runHooksOnce() {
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
    ::nanosleep(&pause, nullptr);
  }
}

// Runs with every other signal held (the action's mask), so the restore is
// never cut short and runs once; then the program ends as the signal would have
// ended it, so its parent sees which signal it was.
void onEndingSignal(int signalNumber) {
  runHooksOnce();
  struct sigaction plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signalNumber, &plain, nullptr);
  ::raise(signalNumber);  // held until unblocked just below
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signalNumber);  // not reached
}

void onResize(int) {
  int saved = errno;
  terminalNoteResize();
  idleWake();
  errno = saved;
}

void installSignalHandlers() {
  stack_t alternate{};
  alternate.ss_sp = signalStack;
  alternate.ss_size = sizeof signalStack;
  ::sigaltstack(&alternate, nullptr);

  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action{};
  action.sa_handler = onEndingSignal;
  action.sa_flags = SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (int s : endingSignals) ::sigaction(s, &action, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ::sigaction(s, &action, nullptr);

  struct sigaction resize{};
  resize.sa_handler = onResize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  ::sigaction(SIGWINCH, &resize, nullptr);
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
  // The program is ending: a signal that comes now must not cut the restore
  // short (closing the local terminal sends SIGHUP while its failed write is
  // being handled). It stays held until the end.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  runHooksOnce();
}

void platformStartHost() {
  char here;
  stackBase = &here;
  fakeMode = false;
  if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  installSignalHandlers();
  // OVCRT keeps the PC's 25 rows whatever the terminal reports.
  terminalStart(!environmentLookup("OVCRT").empty());
  videoReset(terminalGridRows());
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
  terminalNoticeResize();
}

void idleWake() {
  if (wakePipe[1] >= 0) {
    char one = 1;
    (void)!::write(wakePipe[1], &one, 1);
  }
}
