// Reads the local keys from the terminal (terminal_keys.cpp turns its bytes into
// PC keys): looked at at most once a millisecond while output runs, and waited
// for at a question. The shell's keys, while it has the terminal, are not read.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/host/terminal.h"
#include "platform/host/terminal_keys.h"
#include "platform/host/terminal_state.h"
#include "platform/host/waits.h"
#include "platform/process.h"

namespace terminal {
namespace {
// The local side closed: idle waits no longer watch it.
bool inputHungUp = false;

void pumpInput(int timeoutMs) {
  if (!active || !inputOpen) return;
  if (heldByShell.load(std::memory_order_relaxed)) {
    // The shell's keys: not read, and reading them in the background would stop the program.
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return;
  }
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  uint8_t bytes[terminalKeysBufferSize];
  ssize_t n = ::read(STDIN_FILENO, bytes, size_t(terminalKeysRoom()));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // The local side is gone, perhaps with no hang-up signal to say so (a
    // terminal that is not the controlling one): the call ends as after a failed
    // write rather than waiting for keys that cannot come.
    inputOpen = false;
    platformFatal("pelto: cannot read from the terminal");
  }
  terminalFeedInput(bytes, int(n), false);
  // A lone escape, or a sequence cut short, is taken as typed once no more comes.
  if (terminalKeysPartial()) {
    pollfd q{STDIN_FILENO, POLLIN, 0};
    n = 0;
    if (pollRetrying(&q, 1, 30) > 0) n = ::read(STDIN_FILENO, bytes, size_t(terminalKeysRoom()));
    terminalFeedInput(bytes, n > 0 ? int(n) : 0, true);
  }
}

// Output asks for a key at every line: the terminal is looked at once a
// millisecond at most then, and at once after an idle wait.
constexpr int64_t keyLookNanoseconds = 1000000;
int64_t lastKeyLook = 0;
}  // namespace
}  // namespace terminal

using namespace terminal;

void terminalLookForKeysNow() { lastKeyLook = 0; }

bool terminalKeyWaiting() {
  noticeWriterFailure();
  terminalNoticeResize();
  if (!terminalKeysQueued()) {
    int64_t now = readClock();
    flushIfOld(now);
    if (lastKeyLook == 0 || now - lastKeyLook >= keyLookNanoseconds) {
      pumpInput(0);
      lastKeyLook = terminalKeysQueued() ? 0 : now;
    }
  }
  return terminalKeysQueued();
}

void terminalReadKey(uint8_t& character, uint8_t& scanCode) {
  flushOut();
  while (!terminalKeysQueued()) {
    if (!active || !inputOpen) {
      character = scanCode = 0;  // no keyboard: nothing will ever come
      return;
    }
    noticeWriterFailure();
    terminalNoticeResize();
    pumpInput(100);
  }
  terminalKeysTake(character, scanCode);
}

int terminalInputDescriptor() {
  return active && inputOpen && !inputHungUp && !heldByShell.load(std::memory_order_relaxed) ? STDIN_FILENO : -1;
}

void terminalInputHungUp() { inputHungUp = true; }
