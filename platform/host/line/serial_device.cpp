// The host line under the UART model: a serial line (/dev/ttyS*, a USB adapter)
// or a pseudo-terminal, opened raw with its speed and framing as found. A service
// thread moves bytes between the device and the model's receive FIFO and THR
// queue, and raises the UART's interrupt, which runs the installed handler with
// the interrupt lock held.
//
// THR takes one byte per write, as a UART does; the bytes gather in the model's
// queue and leave in one write call each time the device can take them: from the
// thread, or from the writer of THR itself once THR's room runs out. A
// pseudo-terminal has no modem lines: its carrier is present while the other side
// is open, and CTS is always on, so closing the other side is a hang-up. A
// socket is the same: its carrier is the connection.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "platform/idle.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/uart.h"
#include "platform/host/line/host_line.h"
#include "platform/host/line/line_device.h"
#include "platform/host/line/line_filters.h"
#include "platform/host/service_thread.h"
#include "platform/host/waits.h"
#include "platform/machine.h"

namespace {
constexpr int fifoSize = uartRxSize;
// A modem line keeps little queued beyond THR, so that XOFF and CTS hold output
// soon after they come, and writes little at a time; a pseudo-terminal streams.
constexpr uint32_t modemLineRoom = 512;
constexpr uint32_t modemLineChunk = 256;
constexpr int modemWatchMilliseconds = 500;
// What Pelto's side of the line holds beyond the driver's ring is kept to about
// 4 KB at any speed, so that Ctrl-K and XOFF are felt soon: THR's room, and what
// the kernel still holds and could send later (a tty's output queue; a Unix
// socket's; a TCP socket's bytes not yet sent), which the thread lets grow only
// to its bound. A filter holds a little more of its own (line_filters).
constexpr uint32_t hostLineRoom = 2048;
constexpr int kernelBound = 2048;
// TCP: only what waits unsent is bounded. What is in flight is the link's own
// (its window, its round trip): bounding it too would send one window of 2 KB a
// round trip, 7 KB/s at 300 ms. Bytes in flight when a key comes still arrive;
// none wait behind them but these.
constexpr int tcpUnsentBound = 4096;
// A socket says it takes more once its unsent bytes are below this, rather
// than whenever its large buffer has room.
constexpr int socketLowMark = 1024;
constexpr int tcpLowMark = tcpUnsentBound / 2;
// The kernel holds its bound but says it has room (bytes sent and not yet
// acknowledged): looked at again after this long, and twice as long each time.
constexpr int fullRetryFirstMs = 1;
constexpr int fullRetryMostMs = 64;
// After a write the thread lets bytes gather for a moment rather than being woken
// for every line, so that one write call carries many; it goes at once when this
// much has gathered.
constexpr uint32_t gatherBytes = hostLineRoom;
constexpr long lingerNanoseconds = 1000000;
// At the end the line's queue drains while it moves; a caller that takes
// nothing for this long, or this long in all, is not waited for further. Over
// TCP the kernel judges: a slow reader with a small receive buffer opens its
// window only every several seconds, and one that takes nothing is ended by the
// socket's user timeout (line_device); ours are only a backstop.
constexpr long flushStallMs = 6000;
constexpr long flushMostMs = 60000;
constexpr long tcpFlushStallMs = 90000;
constexpr long tcpFlushMostMs = 300000;
// After its sending side is shut, a socket's caller is read (and dropped) until
// it closes, for this long at most: a key that comes then finds the
// connection open, and no reset destroys text the caller has not read yet.
constexpr int lingerReadMs = 3000;

enum ThreadState : int { threadBusy, threadLingering, threadIdle };
std::atomic<int> threadState{threadBusy};
// A cause that the 8259 or OUT2 held back: the thread tries it again soon.
std::atomic<bool> causeHeldBack{false};
// Bytes the thread has read: the line's hang-up and carrier are its own.
std::atomic<bool> hungUp{false};
// Held by whoever writes the queue's bytes to the device and moves txHead: the
// thread, or the handler when THR's room runs out (collect), so that a caller
// who keeps up is sent to without a hand-off. The filters' state goes with it.
std::atomic<bool> sending{false};
// The handler wrote the queue's bytes itself (collect): the thread lets the next
// bytes gather as after a write of its own, rather than being woken for every
// line that follows while the view streams.
std::atomic<bool> handlerWrote{false};
// The queue's end when it was last looked whether the thread must wake. Under the
// interrupt lock.
uint32_t kickedTail = 0;

// Set while no thread runs; read-only for the thread.
int deviceFd = -1;
LineDevice device;
int wakeFd = -1;
bool modemLines = false;  // a real serial line; a pseudo-terminal has none
uint32_t gatherMark = gatherBytes;
termios restoreSettings;  // as found, but a modem line is not hung up by the close
termios rawSettings;      // as the call has them, for going on after a stop
pthread_t serviceThread;
bool threadRunning = false;
// What the kernel may hold: a Unix socket counts its queue with the kernel's own
// bookkeeping of each write (2 KB of text are 4.3 KB there), so it has room for
// about the same text.
int queueBound = kernelBound;
constexpr int unixQueueBound = 2 * kernelBound + 768;
// A socket's own settings as found, put back at the close; -1 when not changed.
int foundLowMark = -1;
int foundSendBuffer = -1;

std::atomic<bool> stopRequested{false};
std::atomic<int> restoreFd{-1};
bool hookAdded = false;

void restoreDevice() {
  int fd = restoreFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &restoreSettings);
  lineDeviceRestoreFlags();
}

// While the program is stopped the line is as found, so that whoever has it
// meanwhile (a shell on the same tty, a getty) is not left with a raw line.
void stopDevice() {
  int fd = restoreFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &restoreSettings);
}

void continueDevice() {
  int fd = restoreFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &rawSettings);
}

bool otherSideClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void wakeThread() {
  uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
}

UartModel& m = uartModel;

uint32_t txFill() { return m.txTail.load() - m.txHead.load() + uint32_t(lineFilteredWaiting()); }
// What can leave now: while the terminal's answer is awaited, only the filter's
// own bytes (the question), not the program's text.
uint32_t movableFill() { return lineOutputHeld() ? uint32_t(lineFilteredWaiting()) : txFill(); }

// What the kernel holds of ours that the caller has not taken: on TCP, also what
// is in flight. A pseudo-terminal does not tell (0): what the other side has not
// read is beyond our sight.
int kernelQueued() {
  int queued = 0;
  return ::ioctl(deviceFd, TIOCOUTQ, &queued) == 0 && queued > 0 ? queued : 0;
}

// What the kernel holds that it may still send later: on TCP, what is unsent.
int kernelWaiting() {
  if (!device.tcp) return kernelQueued();
  int unsent = 0;
  return ::ioctl(deviceFd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0 ? unsent : 0;
}

// What may be written now without the kernel holding more than its bound.
int kernelRoom() { return queueBound - kernelWaiting(); }

// One write of the queue's bytes from head on, at most limit bytes to the device;
// through the line's filters when it has them. Answers the queue bytes that left,
// or -1 with errno.
ssize_t writeQueued(uint32_t head, uint32_t chunk, int limit) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(m.txBytes + head % uartTxSize);
  if (!lineFiltersOnOutput()) {
    if (chunk > uint32_t(limit)) chunk = uint32_t(limit);
    // Between head and tail the queue's bytes are the sender's alone.
    lineShowDeletes(bytes, int(chunk));
    return chunk ? ::write(deviceFd, bytes, chunk) : 0;
  }
  return lineSendFiltered(deviceFd, bytes, int(chunk), limit);
}

// The queue's bytes from head on that lie in one piece.
uint32_t queuedPiece(uint32_t head, uint32_t tail) {
  uint32_t at = head % uartTxSize;
  uint32_t chunk = tail - head;
  return chunk > uartTxSize - at ? uartTxSize - at : chunk;
}

// A socket wakes the thread when its unsent bytes run low (TCP), or when little
// of its small buffer is in use (a Unix socket): as the bound needs, not whenever
// its buffer of megabytes has room.
void setSocketWakeUp(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  foundLowMark = foundSendBuffer = -1;
  queueBound = kernelBound;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, &length) == 0) {
    int mark = device.tcp ? tcpLowMark : socketLowMark;
    if (device.tcp) queueBound = tcpUnsentBound;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark) == 0) foundLowMark = value;
    return;
  }
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &length) == 0) {
    int size = unixQueueBound;  // the kernel doubles it, and wakes a writer below a quarter
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) foundSendBuffer = value / 2;
    queueBound = unixQueueBound;
  }
}

void restoreSocketSettings(int fd) {
  if (foundLowMark >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &foundLowMark, sizeof foundLowMark);
  if (foundSendBuffer >= 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &foundSendBuffer, sizeof foundSendBuffer);
  foundLowMark = foundSendBuffer = -1;
}

// Caller holds the interrupt lock.
bool causePending() { return !(uartInterruptCause() & iirNoCause); }

// Runs the handler when the UART has a cause that reaches the 8259. Answers
// whether it wrote to THR, so that a foreground waiting for room can look.
bool interruptIfPending() {
  InterruptsOff off;
  uartPublishQueued();  // what servicePort's own step sent
  if (!causePending()) {
    causeHeldBack.store(false, std::memory_order_relaxed);
    return false;
  }
  uint32_t queued = m.txQueued, voids = m.voidWrites;
  bool ran = uartLineInterrupt();
  causeHeldBack.store(!ran, std::memory_order_relaxed);
  uartPublishQueued();
  return m.txQueued != queued || m.voidWrites != voids;
}

// THR has room again: the handler refills it, and a foreground waiting for the
// ring to drain may go on.
void raiseTransmitterEmpty() {
  bool wrote;
  {
    InterruptsOff off;
    uartLineTransmitterEmpty();
    wrote = interruptIfPending();
  }
  if (wrote) idleWake();
}

// Bytes were queued: a thread that sleeps with nothing to do is woken,
// and one that lets bytes gather is woken once enough have. The read-modify-write
// of the queue's end orders this look at the thread's state with the thread's
// look at the queue after it posted its state: one of the two sees the other.
void kickThread() {
  if (m.txTail.load(std::memory_order_relaxed) == kickedTail) return;
  uint32_t tail = m.txTail.fetch_or(0);
  kickedTail = tail;
  int state = threadState.load();
  uint32_t fill = tail - m.txHead.load(std::memory_order_relaxed);
  bool wake = state == threadIdle || (state == threadLingering && fill >= gatherMark);
  if (wake && threadState.compare_exchange_strong(state, threadBusy)) wakeThread();
}

// Interrupts are about to be enabled: a cause the UART raised meanwhile is taken
// now, as the processor would take it, and what THR took may have to wake the
// thread. The interrupt lock is still held.
void interruptsComingOn() {
  if (!m.attached) return;
  if (causePending() || m.txTail.load(std::memory_order_relaxed) != m.txQueued) interruptIfPending();
  kickThread();
}

bool takeSending() { return !sending.exchange(true, std::memory_order_acquire); }
void giveSending() { sending.store(false, std::memory_order_release); }
// The handler holds the token only for one write: waiting for it is short.
void awaitSending() {
  while (!takeSending()) sleepNanoseconds(10000);
}

void hangUp() {
  awaitSending();
  {
    InterruptsOff off;
    hungUp.store(true);
    lineFiltersDrop();
    uartLineSetModemInputs(msrCts | msrDsr);
    uartLineHangUp();
    uartPublishQueued();
  }
  m.txHead.store(m.txTail.load());  // a line without carrier takes every byte into the void
  giveSending();
  raiseTransmitterEmpty();
  idleWake();
}

// The caller's XOFF and Ctrl-K as the driver takes them (while held, any byte
// only lets go): answers whether these keys cancel output. Only the thread.
constexpr uint8_t xoffKey = 0x13, cancelKey = 0x0B;
bool callerHolds = false;
bool keysCancel(const uint8_t* keys, int count) {
  bool cancel = false;
  for (int i = 0; i < count; ++i) {
    if (callerHolds) callerHolds = false;
    else if (keys[i] == xoffKey) callerHolds = true;
    else if (keys[i] == cancelKey) cancel = true;
  }
  return cancel;
}

// A cancel from the caller: what the line holds that has not left goes too, and
// on a tty what its kernel holds (on a pseudo-terminal, what the other side has
// not read: beyond our sight, and tens of KB), so that the caller soon sees the
// end. A socket's cannot be taken back. Interrupt lock held, right after the
// handler's cancel, so that nothing queued after it is lost; the thread does not
// hold the sending token here, and the handler's collect needs the lock.
void dropUnsent() {
  if (!takeSending()) return;
  uartPublishQueued();
  m.txHead.store(m.txTail.load());
  if (!device.socket) ::tcflush(deviceFd, TCOFLUSH);
  giveSending();
  if (m.txStarved.exchange(false)) uartLineTransmitterEmpty();
}

// Bytes from the device into the receive FIFO, and the handler for them. Answers
// the room the FIFO has afterwards; it only grows until the thread comes again.
int receive(const uint8_t* bytes, int count) {
  int room;
  bool cancel = keysCancel(bytes, count);
  {
    InterruptsOff off;
    for (int i = 0; i < count; ++i) uartLineReceive(bytes[i]);
    uartLineCharacterTimeout();  // what the device had is all there is for now
    interruptIfPending();
    if (cancel) dropUnsent();
    room = fifoSize - m.rxCount;
  }
  if (count > 0) idleWake();
  return room;
}

void* serve(void*) {
  uint8_t inBuffer[fifoSize + lineFilterHeldMost];
  bool justWrote = false;  // the last turn wrote all it had: let more gather
  int room = fifoSize;     // what the receive FIFO takes at least
  int fullRetryMs = 0;     // the kernel held its bound though it said it had room
  for (;;) {
    if (stopRequested.load()) break;
    bool live = !hungUp.load();
    if (handlerWrote.exchange(false, std::memory_order_relaxed)) justWrote = true;
    uint32_t fill = live ? movableFill() : 0;
    int state = fill >= gatherMark || (fill > 0 && !justWrote) ? threadBusy
                : justWrote                                    ? threadLingering
                                                               : threadIdle;
    threadState.store(state);
    // Bytes queued just before the state was posted found it as it was and did not wake us.
    if (state != threadBusy && live && movableFill() >= (state == threadIdle ? 1u : gatherMark)) {
      threadState.store(threadBusy);
      continue;
    }
    justWrote = false;
    // Bytes held as the possible start of the terminal's answer may come out as
    // keys with the next read: the FIFO keeps room for them.
    int readRoom = room - lineFilterInputHeld();
    // A cause held back, or a full FIFO, is looked at again soon.
    bool heldBack = causeHeldBack.load(std::memory_order_relaxed) || readRoom <= 0;
    bool retryingFull = state == threadBusy && fullRetryMs > 0;

    pollfd watched[2] = {{wakeFd, POLLIN, 0}, {deviceFd, 0, 0}};
    if (live)
      watched[1].events =
          short((readRoom > 0 ? POLLIN : 0) | (state == threadBusy && !retryingFull ? POLLOUT : 0));
    timespec lingerTime{0, lingerNanoseconds};
    timespec retryTime{0, 10000000L};
    timespec fullTime{0, long(fullRetryMs) * 1000000L};
    const timespec* timeout = state == threadLingering                    ? &lingerTime
                              : retryingFull && (!heldBack || fullRetryMs < 10) ? &fullTime
                              : heldBack                                  ? &retryTime
                                                                          : nullptr;
    // The terminal's answer has a deadline (line_filters).
    int questionMs = live ? lineFiltersWaitMs(monotonicMilliseconds()) : -1;
    timespec questionTime{questionMs / 1000, long(questionMs % 1000) * 1000000L};
    if (questionMs >= 0 && (!timeout || timeout->tv_sec * 1000L + timeout->tv_nsec / 1000000L > questionMs))
      timeout = &questionTime;
    int ready = ::ppoll(watched, live ? 2 : 1, timeout, nullptr);
    threadState.store(threadBusy);
    if (stopRequested.load()) break;
    if (questionMs >= 0 && lineFiltersWaitMs(monotonicMilliseconds()) == 0) {
      awaitSending();
      int keys = lineFiltersTimeUp(monotonicMilliseconds(), inBuffer);
      giveSending();
      if (keys > 0) room = receive(inBuffer, keys);
      if (ready == 0) continue;
    }
    if (ready == 0 && heldBack) {
      room = receive(inBuffer, 0);
      idleWake();
    }
    if (ready < 0 || (ready == 0 && !retryingFull)) continue;
    if (watched[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    if (!live) continue;
    short events = watched[1].revents;
    if ((events & POLLIN) && readRoom > 0) {
      ssize_t n = ::read(deviceFd, inBuffer, size_t(readRoom));
      if (n > 0) {
        awaitSending();  // a telnet answer joins the filter's output
        int keys = lineFilterInput(inBuffer, int(n));
        giveSending();
        room = receive(inBuffer, keys);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hangUp();
        continue;
      }
    }
    if ((events & POLLOUT) || (ready == 0 && retryingFull)) {
      int limit = kernelRoom();
      if (limit <= 0) {
        fullRetryMs = fullRetryMs == 0 ? fullRetryFirstMs : fullRetryMs * 2 > fullRetryMostMs ? fullRetryMostMs : fullRetryMs * 2;
        continue;
      }
      fullRetryMs = 0;
      if (!takeSending()) continue;  // the handler is sending: POLLOUT says again
      uint32_t head = m.txHead.load();
      uint32_t chunk = queuedPiece(head, m.txTail.load());
      if (modemLines && chunk > modemLineChunk) chunk = modemLineChunk;
      ssize_t n = writeQueued(head, chunk, limit);
      if (n > 0) m.txHead.store(head + uint32_t(n));
      giveSending();
      if (n > 0) {
        // A device that took all it was given can take more: let more gather. One
        // that took less is full, or at its bound, and is waited on.
        justWrote = uint32_t(n) == chunk;
        // THR full: it reports empty again once half of it has left, so that the
        // foreground, which waits for that, wakes once for many bytes.
        if (m.txStarved.load() && txFill() <= m.txRoom / 2 && m.txStarved.exchange(false))
          raiseTransmitterEmpty();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        hangUp();
        continue;
      }
    }
    if (events & (POLLHUP | POLLERR | POLLNVAL) && !(events & POLLIN)) hangUp();
  }
  return nullptr;
}

// What THR still holds goes out before the device is let go, and what the kernel
// holds is let drain, while the other side takes it; a line that takes nothing
// for a while is given up, and so is one that is still taking after longer. The
// thread has stopped: the bytes are written from here.
void flushBeforeClose() {
  long stallMs = device.tcp ? tcpFlushStallMs : flushStallMs, mostMs = device.tcp ? tcpFlushMostMs : flushMostMs;
  long start = monotonicMilliseconds(), lastMove = start;
  int lastQueued = -1;
  while (!hungUp.load()) {
    uint32_t head = m.txHead.load(), tail = m.txTail.load();
    bool ours = head != tail || lineFilteredWaiting() > 0;
    int queued = kernelQueued();
    long now = monotonicMilliseconds();
    if (queued != lastQueued) lastMove = now;
    lastQueued = queued;
    if (!ours && queued == 0) return;
    if (now - lastMove >= stallMs || now - start >= mostMs) return;
    // A caller who hung up or reset leaves the kernel's count standing for good:
    // only the line's state tells that nothing will leave.
    if (otherSideClosed(deviceFd)) return;
    int limit = queueBound - (device.tcp ? kernelWaiting() : queued);
    if (!ours || limit <= 0) {
      sleepNanoseconds(10000000L);  // the kernel's queue drains
      continue;
    }
    pollfd p{deviceFd, POLLOUT, 0};
    int ready = pollRetrying(&p, 1, 200);
    if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    if (ready == 0) continue;
    ssize_t n = writeQueued(head, queuedPiece(head, tail), limit);
    if (n > 0) {
      m.txHead.store(head + uint32_t(n));
      lastMove = now;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    }
  }
}

// A caller on a socket who is still typing when the program ends would turn the
// close into a reset, which throws away what the caller has not read yet: the
// sending side is shut first, and what comes is read and dropped until the
// caller closes too. A door's socket (DROPFILE) stays the host's: its call goes
// on after ours.
void endSocketCall() {
  if (!device.socket || hungUp.load() || !environmentLookup("DROPFILE").empty()) return;
  if (::shutdown(deviceFd, SHUT_WR) != 0) return;
  long end = monotonicMilliseconds() + lingerReadMs;
  for (long left = lingerReadMs; left > 0; left = end - monotonicMilliseconds()) {
    pollfd p{deviceFd, POLLIN, 0};
    if (pollRetrying(&p, 1, int(left)) <= 0) return;
    uint8_t dropped[512];
    ssize_t n = ::read(deviceFd, dropped, sizeof dropped);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}
// A tty or pseudo-terminal is made raw; its settings as found come back in found.
bool makeRaw(int fd, termios& found) {
  if (::tcgetattr(fd, &found) != 0) return false;
  // Raw: no echo, no line editing, no translation, no flow control of the kernel's
  // own (the driver does XOFF and CTS); CLOCAL so that a carrier drop is seen in the
  // modem status rather than as a hang-up of the descriptor. Speed, character
  // size, parity and stop bits stay.
  termios raw = found;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CREAD | CLOCAL;
  raw.c_cflag &= ~tcflag_t(HUPCL | CRTSCTS);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  rawSettings = raw;
  return ::tcsetattr(fd, TCSANOW, &raw) == 0;
}

void abandonLine();
void releaseLine();

bool hostLineOpen(uint16_t base, uint8_t irq) {
  LineDevice opened;
  if (!lineDeviceOpen(base, opened)) return false;
  int fd = opened.fd;
  termios found{};
  if (!opened.socket && !makeRaw(fd, found)) {
    lineDeviceNoteRefusal("its settings cannot be made raw");
    lineDeviceLetGo(opened);
    return false;
  }
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    if (!opened.socket) ::tcsetattr(fd, TCSANOW, &found);
    lineDeviceNoteRefusal("no event descriptor for its thread");
    lineDeviceLetGo(opened);
    return false;
  }

  int lines = 0;
  bool modemLinesFound = !opened.socket && ::ioctl(fd, TIOCMGET, &lines) == 0;
  device = opened;
  deviceFd = fd;
  wakeFd = wake;
  modemLines = modemLinesFound;
  restoreSettings = found;
  if (modemLines) restoreSettings.c_cflag &= ~tcflag_t(HUPCL);  // DTR and RTS stay raised after the close
  stopRequested.store(false);
  sending.store(false);
  threadState.store(threadBusy);
  causeHeldBack.store(false);
  kickedTail = 0;
  gatherMark = modemLines ? modemLineChunk : gatherBytes;
  hungUp.store(!modemLines && otherSideClosed(fd));
  callerHolds = false;
  {
    // A device has no registers of its own: the model starts from power-on, with
    // DTR and RTS as the line has them.
    uartPowerOn();
    InterruptsOff off;
    m.line = &hostLine;
    m.base = base;
    m.irq = irq;
    m.mcr = uint8_t(modemLines ? ((lines & TIOCM_DTR) ? mcrDtr : 0) | ((lines & TIOCM_RTS) ? mcrRts : 0) : 0);
    m.askModemLines = modemLines;
    uartLineUp(modemLines ? modemLineRoom : hostLineRoom, fifoSize, fifoSize);
    uartLineTakesBursts();
    uartLineSetModemInputs(uint8_t(msrCts | msrDsr | (hungUp.load() ? 0 : msrCarrier)));
    m.modemDeltas.store(0);
    if (hungUp.load()) uartLineHangUp();
  }
  lineFiltersStart(opened.socket);
  if (opened.socket) setSocketWakeUp(fd);
  if (!opened.socket) restoreFd.store(fd);
  if (!hookAdded) {
    platformAddRestoreHook(restoreDevice);
    platformAddStopHooks(stopDevice, continueDevice);
    hookAdded = true;
  }
  setInterruptsOnHook(interruptsComingOn);
  int failed = startServiceThread(serviceThread, serve);
  threadRunning = failed == 0;
  if (failed) {
    // Without its thread the line would take output and never a key: the caller
    // would be held, unheard, until the time ran out.
    char why[160];
    std::snprintf(why, sizeof why, "its thread cannot start (%s)", std::strerror(failed));
    abandonLine();
    lineDeviceNoteRefusal(why);
    return false;
  }
  return true;
}

// A line opened but not to be served: everything put back as the close does, but
// nothing is sent.
void abandonLine() {
  setInterruptsOnHook(nullptr);
  lineFiltersDrop();
  releaseLine();
}

// The line's settings as found, the device let go, and the model without it.
void releaseLine() {
  restoreFd.store(-1);
  if (device.socket) restoreSocketSettings(deviceFd);
  else ::tcsetattr(deviceFd, TCSANOW, &restoreSettings);
  lineDeviceLetGo(device);
  device = LineDevice{};
  ::close(wakeFd);
  InterruptsOff off;
  uartLineDown();
  m.modemInputs.store(0);  // no device: no carrier
  deviceFd = wakeFd = -1;
}

void hostLineClose() {
  // Text held for the terminal's answer goes out in the charset it gives: the
  // thread settles it within its bound (a second), or the carrier goes.
  while (threadRunning && lineOutputHeld() && !hungUp.load()) sleepNanoseconds(5000000L);
  if (threadRunning) {
    stopRequested.store(true);
    wakeThread();
    ::pthread_join(serviceThread, nullptr);
    threadRunning = false;
  }
  setInterruptsOnHook(nullptr);
  {
    InterruptsOff off;
    uartPublishQueued();
  }
  lineFiltersSettle();
  flushBeforeClose();
  endSocketCall();
  releaseLine();
}

void hostLineSetModemControl(uint8_t mcr) {
  int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  if (!modemLines) return;
  ::ioctl(deviceFd, (mcr & mcrDtr) ? TIOCMBIS : TIOCMBIC, &dtr);
  ::ioctl(deviceFd, (mcr & mcrRts) ? TIOCMBIS : TIOCMBIC, &rts);
}

// THR's room ran out, on the foreground or in the handler on the thread: what it
// holds goes to the device now, as far as the bound lets, unless the thread is
// writing already. Interrupt lock held.
void hostLineCollect() {
  if (modemLines || hungUp.load(std::memory_order_relaxed) || !takeSending()) return;
  uartPublishQueued();
  for (int turn = 0; turn < 2; ++turn) {  // the queue's end may wrap
    uint32_t head = m.txHead.load(), tail = m.txTail.load();
    if (head == tail && lineFilteredWaiting() == 0) break;
    int limit = kernelRoom();
    if (limit <= 0) break;
    ssize_t n = writeQueued(head, queuedPiece(head, tail), limit);
    if (n <= 0) break;
    m.txHead.store(head + uint32_t(n));
    handlerWrote.store(true, std::memory_order_relaxed);
  }
  giveSending();
}

uint8_t hostLineReadModemInputs() {
  int lines = 0;
  if (::ioctl(deviceFd, TIOCMGET, &lines) != 0) return 0;
  return uint8_t(((lines & TIOCM_CTS) ? msrCts : 0) | ((lines & TIOCM_DSR) ? msrDsr : 0) |
                 ((lines & TIOCM_RI) ? msrRing : 0) | ((lines & TIOCM_CAR) ? msrCarrier : 0));
}
}  // namespace

int hostLineWatchMilliseconds() { return deviceFd >= 0 && modemLines ? modemWatchMilliseconds : -1; }

const UartLine hostLine = {hostLineOpen, hostLineClose, hostLineCollect, hostLineSetModemControl,
                           hostLineReadModemInputs};
