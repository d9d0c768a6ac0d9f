// The writes to the terminal. A batch is a thread's of its own to write, as a
// display adapter shows its memory while the processor goes on: the kernel's
// work for a write (and what it queues for the terminal's reader) is then not
// the call's. A terminal that takes nothing (its reader stalled) holds the
// program a second at most: what is drawn meanwhile is dropped, and the whole
// screen is drawn again once it takes bytes again, as tmux does for a client
// that falls behind. A way out or a stop writes what is left itself, within a
// deadline.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/host/service_thread.h"
#include "platform/host/terminal_state.h"
#include "platform/host/waits.h"
#include "platform/idle.h"
#include "platform/process.h"

namespace terminal {

int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::atomic<size_t> handedOffCount{0};
std::atomic<size_t> writerPieceNow{writerPiece};

namespace {
// Writes of at most `piece` bytes each, counting what has gone in `sent`.
bool writeAll(const char* data, size_t count, size_t piece = SIZE_MAX, std::atomic<size_t>* sent = nullptr) {
  while (count > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, count < piece ? count : piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    count -= size_t(n);
    if (sent) sent->fetch_add(size_t(n), std::memory_order_relaxed);
  }
  return true;
}

void failWrite() {
  active = false;  // nothing more can be drawn; the fatal path must not try
  platformFatal("pelto: cannot write to the terminal");
}

void sendAll(const char* data, size_t count) {
  if (!writeAll(data, count)) failWrite();
}

// The batch the writer thread sends, and its size until it is sent (0: the
// writer is free). The foreground fills it only while it is free.
char handedOff[sizeof out];
// Bytes written since the start, so that the program can tell a slow terminal
// that still takes bytes from one that takes none. Pieces keep that visible on a
// slow serial console (512 bytes are half a second at 9600 bit/s), where one whole
// batch takes seconds. A terminal without modem lines (a pseudo-terminal: an
// emulator, ssh, tmux) takes larger ones: each write costs it a hand-off to the
// reader's side, and its queue is many pieces deep.
std::atomic<size_t> writerSent{0};
// A writer that has sent nothing for this long is held by a terminal that reads
// nothing: the program no longer waits for it.
constexpr int64_t stallNanoseconds = 1000000000;
std::atomic<bool> writerFailed{false};
bool writerRunning = false;
pthread_t writerThread;
// The writer says under it that a batch is done; the program waits on it with a
// timeout, which an atomic's wait has not.
pthread_mutex_t writerLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t writerDone;
// The program dropped output while the writer was busy: the writer wakes it once
// the batch is done, so that the screen is drawn again even at a question.
std::atomic<bool> wakeWhenFree{false};
// The writer has sent nothing for stallNanoseconds: not waited for again until
// it is free. The program's own.
bool writerStalled = false;

void* writeBatches(void*) {
  for (;;) {
    handedOffCount.wait(0, std::memory_order_acquire);
    size_t count = handedOffCount.load(std::memory_order_acquire);
    if (!writerFailed.load(std::memory_order_relaxed) && !writeAll(handedOff, count, writerPieceNow.load(std::memory_order_relaxed), &writerSent)) {
      writerFailed.store(true, std::memory_order_release);
      idleWake();  // a foreground asleep in a wait hears of it there
    }
    ::pthread_mutex_lock(&writerLock);
    handedOffCount.store(0);
    ::pthread_cond_signal(&writerDone);
    ::pthread_mutex_unlock(&writerLock);
    if (wakeWhenFree.exchange(false)) idleWake();
  }
  return nullptr;
}

timespec monotonicIn(int64_t nanoseconds) {
  int64_t at = monotonicNanoseconds() + nanoseconds;
  return timespec{time_t(at / 1000000000), long(at % 1000000000)};
}

// Whether the writer is free for a batch: waits while it has one and its terminal
// takes bytes, but not for a terminal that took none for stallNanoseconds.
bool writerFree() {
  if (handedOffCount.load() == 0) {
    writerStalled = false;
    return true;
  }
  if (writerStalled) return false;
  size_t lastSent = writerSent.load(std::memory_order_relaxed);
  timespec deadline = monotonicIn(stallNanoseconds);
  ::pthread_mutex_lock(&writerLock);
  while (handedOffCount.load() != 0) {
    if (::pthread_cond_timedwait(&writerDone, &writerLock, &deadline) != ETIMEDOUT) continue;
    size_t sent = writerSent.load(std::memory_order_relaxed);
    if (sent == lastSent) {
      writerStalled = true;
      break;
    }
    lastSent = sent;
    deadline = monotonicIn(stallNanoseconds);
  }
  ::pthread_mutex_unlock(&writerLock);
  return !writerStalled;
}
}  // namespace

void startWriter() {
  writerFailed.store(false, std::memory_order_relaxed);
  if (writerRunning) return;
  pthread_condattr_t clock;
  ::pthread_condattr_init(&clock);
  ::pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
  ::pthread_cond_init(&writerDone, &clock);
  ::pthread_condattr_destroy(&clock);
  writerRunning = startServiceThread(writerThread, writeBatches) == 0;
  if (writerRunning) ::pthread_detach(writerThread);
}

// A write the writer could not make ends the call here, on the foreground.
void noticeWriterFailure() {
  if (active && writerFailed.load(std::memory_order_acquire)) failWrite();
}

namespace {
// What cannot be drawn now: the screen is drawn again once it can be.
void dropOut() {
  forgetChanges();
  outCount = 0;
  drawnCount = 0;
  batchStart = 0;
  redrawOwed = true;
  if (heldByShell.load(std::memory_order_relaxed)) return;  // going on in the foreground wakes the program
  wakeWhenFree.store(true);
  if (handedOffCount.load() == 0) idleWake();  // freed meanwhile, perhaps before the writer saw the flag
}
}  // namespace

void sendOut() {
  if (writerRunning) noticeWriterFailure();
  if (outCount > 0 && heldByShell.load(std::memory_order_relaxed)) {
    dropOut();
  } else if (outCount > 0 && !writerRunning) {
    sendAll(out, outCount);
  } else if (outCount > 0) {
    if (!writerFree()) {
      dropOut();
      return;
    }
    noticeWriterFailure();
    // A way out in between must find the batch in one place: here or handed off.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::memcpy(handedOff, out, outCount);
    handedOffCount.store(outCount, std::memory_order_release);
    outCount = 0;
    drawnCount = 0;
    // Woken before a signal held meanwhile comes in: its way out waits for the batch.
    handedOffCount.notify_one();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  outCount = 0;
  drawnCount = 0;
  batchStart = 0;
}

// On a way out or a stop: the batch handed off was drawn before what `out` holds,
// so it goes first. A writer that has sent nothing for 200 ms is held by a
// terminal that takes nothing and is not waited for, nor one that is still busy
// at the deadline: false then, and what `out` holds could only come out of
// order. Async-signal-safe.
bool awaitWriter(int64_t deadline) {
  if (writerStalled) return handedOffCount.load() == 0;
  size_t lastSent = writerSent.load(std::memory_order_relaxed);
  for (int idle = 0; handedOffCount.load(std::memory_order_acquire) != 0; ++idle) {
    size_t sent = writerSent.load(std::memory_order_relaxed);
    if (sent != lastSent) {
      lastSent = sent;
      idle = 0;
    }
    if (idle >= 200 || monotonicNanoseconds() >= deadline) return false;
    sleepNanoseconds(1000000);
  }
  return true;
}

// Writes in pieces while the terminal takes them, until the deadline.
// Async-signal-safe.
void writeUntil(const char* data, size_t count, int64_t deadline) {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  for (size_t at = 0; at < count && monotonicNanoseconds() < deadline;) {
    if (pollRetrying(&p, 1, 200) != 1 || !(p.revents & POLLOUT)) break;
    size_t piece = count - at < writerPiece ? count - at : writerPiece;
    ssize_t sent = ::write(STDOUT_FILENO, data + at, piece);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    at += size_t(sent);
  }
}


}  // namespace terminal
