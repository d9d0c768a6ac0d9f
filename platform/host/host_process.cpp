// The host's start and its services: the real terminal, the clock of the day,
// idle waits that sleep in poll until a key or a byte of the caller comes, and
// restore on the signals that end the program.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/environment.h"
#include "platform/host/line/host_line.h"
#include "platform/host/line/line_device.h"
#include "platform/host/terminal.h"
#include "platform/idle.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace {
int wakePipe[2] = {-1, -1};
// A stack overflow leaves no stack for the handler; this one serves it.
alignas(16) char signalStack[64 * 1024];

// Every signal whose default action ends the program. SIGPIPE is not among them:
// it stays ignored, so that a write to a closed pipe, socket or line fails and
// takes the orderly way (the failed-write report, or the caller's hang-up).
constexpr int endingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

// Runs with every other signal held (the action's mask), so the restore is
// never cut short and runs once; then the program ends as the signal would have
// ended it, so its parent sees which signal it was.
void onEndingSignal(int signalNumber) {
  platformRunRestoreHooksOnce();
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

// SIGTSTP (and SIGTTIN, SIGTTOU): the lines go back to how they were found, the
// program stops as the signal would have stopped it, and on going on takes them again and redraws,
// as full-screen programs do. Every other signal is held meanwhile (the action's
// mask), a SIGCONT's handler included: it runs once this one returns.
void onStop(int signalNumber) {
  int saved = errno;
  platformRunStopHooks();
  struct sigaction plain{}, mine{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signalNumber, &plain, &mine);
  ::raise(signalNumber);  // held until unblocked just below
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until SIGCONT
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(signalNumber, &mine, nullptr);
  // Also when no stop came (an orphaned process group discards it).
  platformRunContinueHooks();
  idleWake();
  errno = saved;
}

// A SIGCONT after a stop that could not be caught (SIGSTOP): the lines stayed
// as they were, but the screen may have been written over meanwhile.
void onContinue(int) {
  int saved = errno;
  platformRunContinueHooks();
  idleWake();
  errno = saved;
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

  // The stops, from a shell and from the terminal's job control. A host that
  // started the program with one ignored keeps it so.
  struct sigaction stop{};
  stop.sa_handler = onStop;
  stop.sa_flags = SA_RESTART | SA_ONSTACK;
  sigfillset(&stop.sa_mask);
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    struct sigaction found{};
    ::sigaction(s, nullptr, &found);
    if (found.sa_handler != SIG_IGN) ::sigaction(s, &stop, nullptr);
  }
  struct sigaction going{};
  going.sa_handler = onContinue;
  going.sa_flags = SA_RESTART | SA_ONSTACK;
  sigfillset(&going.sa_mask);
  ::sigaction(SIGCONT, &going, nullptr);
}

// The time limit reads the clock at every line shown: the local time of day is
// worked out once a second, not at every reading.
thread_local time_t lastSecond = -1;
thread_local uint32_t lastSecondOfDay = 0;

uint32_t hostMillisecondsSinceMidnight() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != lastSecond) {
    tm local{};
    time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    lastSecond = now.tv_sec;
    lastSecondOfDay = uint32_t((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec);
  }
  return lastSecondOfDay * 1000 + uint32_t(now.tv_nsec / 1000000);
}

void hostIdleWait(int milliseconds) {
  // What was drawn goes out before the program sleeps: a question, a pause or
  // an output wait ends the screen's batch.
  terminalFlush();
  int watch = hostLineWatchMilliseconds();
  if (watch >= 0 && (milliseconds < 0 || milliseconds > watch)) milliseconds = watch;
  pollfd watched[2];
  int n = 0;
  if (wakePipe[0] >= 0) watched[n++] = {wakePipe[0], POLLIN, 0};
  int input = terminalInputDescriptor();
  if (input >= 0) watched[n++] = {input, POLLIN, 0};
  ::poll(watched, nfds_t(n), milliseconds);
  // A terminal closed at the other end reports so at once and for ever: the waits
  // sleep from now on, and the next look for keys finds it gone.
  if (input >= 0 && (watched[n - 1].revents & (POLLHUP | POLLERR | POLLNVAL))) terminalInputHungUp();
  terminalLookForKeysNow();
  if (wakePipe[0] >= 0 && (watched[0].revents & POLLIN)) {
    char drain[64];
    while (::read(wakePipe[0], drain, sizeof drain) > 0) {
    }
  }
  terminalNoticeResize();
}

void hostIdleWake() {
  if (wakePipe[1] >= 0) {
    char one = 1;
    (void)!::write(wakePipe[1], &one, 1);
  }
}

const PlatformServices hostServices = {hostMillisecondsSinceMidnight, hostIdleWait,    hostIdleWake, terminalKeyWaiting,
                                       terminalReadKey,               terminalBell,    terminalActive};
}  // namespace

namespace {
// The descriptors a call opens at most, beyond those it is given: the wake pipe,
// the line's event descriptor, a line opened by its path, the archive and a drop
// file. Short of them, a call would start and then fail where no one hears it
// (the caller's keys never read, or the archive's open retried for half a
// minute): it is refused at once instead.
constexpr int descriptorsNeeded = 6;

void refuseWithoutDescriptors() {
  int probes[descriptorsNeeded];
  int opened = 0;
  int error = 0;
  for (; opened < descriptorsNeeded; ++opened) {
    probes[opened] = ::eventfd(0, EFD_CLOEXEC);
    if (probes[opened] < 0) {
      error = errno;
      break;
    }
  }
  for (int i = 0; i < opened; ++i) ::close(probes[i]);
  if (opened == descriptorsNeeded || (error != EMFILE && error != ENFILE)) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  char line[200];
  std::snprintf(line, sizeof line, "pelto: too few file descriptors: a call needs %d free, and RLIMIT_NOFILE %llu leaves %d",
                descriptorsNeeded, static_cast<unsigned long long>(limit.rlim_cur), opened);
  platformNoteAtEnd(line);
  platformExit(2);
}
}  // namespace

void platformStartHost() {
  char here = 0;
  platformMarkStackBase(&here);
  refuseWithoutDescriptors();
  if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  platformSetServices(&hostServices);
  installSignalHandlers();
  uartSetPlatformLine(&hostLine);
  if (lineOnStandardIo()) terminalLeaveStandardIoToCaller();
  // OVCRT keeps the PC's 25 rows whatever the terminal reports.
  terminalStart(!environmentLookup("OVCRT").empty());
  videoReset(terminalGridRows());
}
