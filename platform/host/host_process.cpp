// The host's start and its services: the real terminal, the clock of the day,
// idle waits that sleep in poll until a key or a byte of the caller comes, and
// restore on the signals that end the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/host/host_line.h"
#include "platform/host/terminal.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace {
int wakePipe[2] = {-1, -1};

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

void hostIdleWait(int milliseconds) {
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

void hostIdleWake() {
  if (wakePipe[1] >= 0) {
    char one = 1;
    (void)!::write(wakePipe[1], &one, 1);
  }
}

const PlatformServices hostServices = {hostMillisecondsSinceMidnight, hostIdleWait,    hostIdleWake,
                                       terminalKeyWaiting,            terminalReadKey, terminalBell};
}  // namespace

void platformStartHost() {
  char here = 0;
  platformMarkStackBase(&here);
  ::signal(SIGPIPE, SIG_IGN);  // a closed output is a failed write, reported as such
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &action, nullptr);
  if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  platformSetServices(&hostServices);
  uartSetPlatformLine(&hostLine);
  int rows = terminalStart();
  ShortString<255> overrideRows = environmentLookup("OVCRT");
  // OVCRT keeps the PC's 25 rows whatever the terminal reports.
  if (!overrideRows.empty() || rows == 0) rows = 25;
  if (rows < 25) rows = 25;  // the status line's row is fixed; a smaller terminal shows what fits
  videoReset(rows);
}
