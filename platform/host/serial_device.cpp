// The host serial device behind the UART registers: a serial line (/dev/ttyS*, a
// USB adapter) or a pseudo-terminal, opened raw with its speed and framing as
// found. The registers are emulated. A service thread moves bytes between the
// device and the emulated receive FIFO and THR, and runs the installed handler as
// the UART's interrupt would, with the interrupt lock held.
//
// THR takes one byte per write, as a UART does; the bytes gather here and leave in
// one write call each time the device can take them. A pseudo-terminal has no
// modem lines: its carrier is present while the other side is open, and CTS is
// always on, so closing the other side is a hang-up.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/idle.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/uart.h"
#include "platform/uart_backends.h"

namespace {
constexpr int fifoSize = 256;
constexpr uint32_t txSize = 16384;
// What THR takes before it reports full: a modem line keeps little queued, so that
// XOFF and CTS take hold soon; a pseudo-terminal streams.
constexpr uint32_t modemLineRoom = 512;
uint32_t txRoom = txSize;
// A modem line is slow: keep little in the kernel's queue, so that XOFF and CTS
// hold output soon after they come.
constexpr int modemLineChunk = 256;
// While output flows, the thread lets a little gather after each write rather than
// being woken for every line, so that one write call carries many.
constexpr uint32_t lingerBytes = 1024;
constexpr long lingerNanoseconds = 100000;

// Shared with the service thread, under the interrupt lock.
uint8_t rxFifo[fifoSize];
int rxHead = 0, rxCount = 0;
bool threPending = false;
uint8_t ier = 0, lcr = 0x03, mcr = 0, fcr = 0, scratch = 0, divisorLow = 12, divisorHigh = 0;
uint32_t thrWrites = 0;

// Bytes written to THR, on their way to the device. THR writes (under the
// interrupt lock) are the one producer, the thread the one consumer.
// The two sides' indices sit on cache lines of their own.
uint8_t txBytes[txSize];
alignas(64) std::atomic<uint32_t> txTail{0};  // next free slot
alignas(64) std::atomic<uint32_t> txHead{0};  // next byte the thread writes
std::atomic<bool> txStarved{false};  // THR found no room: the thread raises THR empty again

enum ThreadState : int { threadBusy, threadLingering, threadIdle };
std::atomic<int> threadState{threadBusy};


// Set while no thread runs; read-only for the thread.
int deviceFd = -1;
int wakeFd = -1;
bool modemLines = false;
bool present = false;
uint8_t irqLine = 4;
termios restoreSettings;  // as found, but a modem line is not hung up by the close
pthread_t serviceThread;
bool threadRunning = false;

std::atomic<bool> hungUp{false};
std::atomic<bool> stopRequested{false};
std::atomic<int> restoreFd{-1};
bool hookAdded = false;

void restoreDevice() {
  int fd = restoreFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &restoreSettings);
}

const char* legacyDevice(uint16_t base) {
  switch (base) {
    case 0x3F8: return "/dev/ttyS0";
    case 0x2F8: return "/dev/ttyS1";
    case 0x3E8: return "/dev/ttyS2";
    case 0x2E8: return "/dev/ttyS3";
    default: return nullptr;
  }
}

bool otherSideClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void wakeThread() {
  uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
}

uint32_t txFill() { return txTail.load() - txHead.load(); }

// Caller holds the interrupt lock.
uint8_t pendingCause() {
  if ((ier & ierReceivedData) && rxCount > 0) return 0x04;
  if ((ier & ierTransmitterEmpty) && threPending) return 0x02;
  return iirNoCause;
}

// Runs the handler when the UART has a cause that reaches the 8259. Answers
// whether it wrote to THR, so that a foreground waiting for room can look.
bool interruptIfPending() {
  InterruptsOff off;
  if (!(mcr & mcrOut2) || (pendingCause() & iirNoCause)) return false;
  uint32_t before = thrWrites;
  uartDeliverInterrupt(irqLine);
  return thrWrites != before;
}

// THR has room again: the handler refills it, and a foreground waiting for the
// ring to drain may go on.
void raiseTransmitterEmpty() {
  {
    InterruptsOff off;
    threPending = true;
  }
  if (interruptIfPending()) idleWake();
}

void hangUp() {
  hungUp.store(true);
  txHead.store(txTail.load());  // a line without carrier takes every byte into the void
  raiseTransmitterEmpty();
  idleWake();
}

void* serve(void*) {
  uint8_t inBuffer[fifoSize];
  bool justWrote = false;
  for (;;) {
    if (stopRequested.load()) break;
    bool live = !hungUp.load();
    uint32_t fill = live ? txFill() : 0;
    int state = threadBusy;
    if (fill > 0 && (fill >= lingerBytes || !justWrote)) {
      state = threadBusy;
    } else if (justWrote) {
      state = threadLingering;
    } else {
      state = threadIdle;
    }
    threadState.store(state);
    // A byte that came just before the state was posted found it busy and did not wake us.
    if (state == threadIdle && live && txFill() > 0) {
      threadState.store(threadBusy);
      continue;
    }
    justWrote = false;
    bool undelivered;
    int room;
    {
      InterruptsOff off;
      room = fifoSize - rxCount;
      undelivered = !(pendingCause() & iirNoCause);
    }

    pollfd watched[2] = {{wakeFd, POLLIN, 0}, {deviceFd, 0, 0}};
    if (live) watched[1].events = short((room > 0 ? POLLIN : 0) | (state == threadBusy ? POLLOUT : 0));
    timespec lingerTime{0, lingerNanoseconds};
    timespec retryTime{0, 10000000L};  // a cause that the 8259 or OUT2 held back is tried again soon
    const timespec* timeout = state == threadLingering ? &lingerTime : undelivered ? &retryTime : nullptr;
    int ready = ::ppoll(watched, live ? 2 : 1, timeout, nullptr);
    threadState.store(threadBusy);
    if (stopRequested.load()) break;
    if (ready <= 0) continue;
    if (watched[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    if (!live) continue;
    short events = watched[1].revents;
    if ((events & POLLIN) && room > 0) {
      ssize_t n = ::read(deviceFd, inBuffer, size_t(room));
      if (n > 0) {
        {
          InterruptsOff off;
          for (ssize_t i = 0; i < n; ++i) rxFifo[(rxHead + rxCount++) % fifoSize] = inBuffer[i];
        }
        interruptIfPending();
        idleWake();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hangUp();
        continue;
      }
    }
    if (events & POLLOUT) {
      uint32_t head = txHead.load(), tail = txTail.load();
      uint32_t at = head % txSize;
      uint32_t chunk = tail - head;
      if (chunk > txSize - at) chunk = txSize - at;
      if (modemLines && chunk > uint32_t(modemLineChunk)) chunk = modemLineChunk;
      ssize_t n = chunk ? ::write(deviceFd, txBytes + at, chunk) : 0;
      if (n > 0) {
        txHead.store(head + uint32_t(n));
        // After a short write the thread lingers; a long one means output streams.
        justWrote = head + uint32_t(n) == tail && uint32_t(n) < lingerBytes;
        if (txStarved.exchange(false)) raiseTransmitterEmpty();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        hangUp();
        continue;
      }
    }
    if (events & (POLLHUP | POLLERR | POLLNVAL) && !(events & POLLIN)) hangUp();
  }
  return nullptr;
}

void setModemLine(int bit, bool on) {
  if (!modemLines) return;
  ::ioctl(deviceFd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void sleepMilliseconds(int ms) {
  timespec pause{0, long(ms) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

// What THR still holds goes out before the device is let go, while the other side
// takes it; a line that takes nothing for two seconds is given up.
void flushBeforeClose() {
  int quiet = 0;
  uint32_t last = 0;
  while (!hungUp.load() && quiet < 400) {
    uint32_t left = txFill();
    if (left == 0) return;
    quiet = left == last ? quiet + 1 : 0;
    last = left;
    wakeThread();
    sleepMilliseconds(5);
  }
}
}  // namespace

bool hostSerialAttach(uint16_t base, uint8_t irq) {
  ShortString<255> named = environmentLookup("COMDEVICE");
  char path[256];
  if (!named.empty()) {
    std::memcpy(path, named.chars, named.length);
    path[named.length] = 0;
  } else {
    const char* legacy = legacyDevice(base);
    if (!legacy) return false;
    std::strcpy(path, legacy);
  }
  int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios found{};
  if (!::isatty(fd) || ::tcgetattr(fd, &found) != 0) {
    ::close(fd);
    return false;
  }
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
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    ::close(fd);
    return false;
  }
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::tcsetattr(fd, TCSANOW, &found);
    ::close(fd);
    return false;
  }

  int lines = 0;
  modemLines = ::ioctl(fd, TIOCMGET, &lines) == 0;
  txRoom = modemLines ? modemLineRoom : txSize;
  deviceFd = fd;
  wakeFd = wake;
  irqLine = irq;
  restoreSettings = found;
  if (modemLines) restoreSettings.c_cflag &= ~tcflag_t(HUPCL);  // DTR and RTS stay raised after the close
  hungUp.store(!modemLines && otherSideClosed(fd));
  stopRequested.store(false);
  {
    InterruptsOff off;
    rxHead = rxCount = 0;
    txHead.store(0);
    txTail.store(0);
    txStarved.store(false);
    threPending = false;
    ier = fcr = scratch = divisorHigh = 0;
    lcr = 0x03;
    divisorLow = 12;
    mcr = uint8_t(modemLines ? ((lines & TIOCM_DTR) ? mcrDtr : 0) | ((lines & TIOCM_RTS) ? mcrRts : 0) : 0);
    present = true;
  }
  restoreFd.store(fd);
  if (!hookAdded) {
    platformAddRestoreHook(restoreDevice);
    hookAdded = true;
  }
  // The thread takes no signals: they stay with the program's own handlers.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  threadRunning = ::pthread_create(&serviceThread, nullptr, serve, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void hostSerialDetach() {
  if (!present) return;
  flushBeforeClose();
  if (threadRunning) {
    stopRequested.store(true);
    wakeThread();
    ::pthread_join(serviceThread, nullptr);
    threadRunning = false;
  }
  restoreFd.store(-1);
  ::tcsetattr(deviceFd, TCSANOW, &restoreSettings);
  ::close(deviceFd);
  ::close(wakeFd);
  {
    InterruptsOff off;
    present = false;
    deviceFd = wakeFd = -1;
  }
}

uint8_t hostSerialRead(uint8_t offset) {
  bool latch = lcr & lcrDivisorLatch;
  switch (offset) {
    case uartData: {
      if (latch) return divisorLow;
      if (rxCount == 0) return 0;
      uint8_t byte = rxFifo[rxHead];
      rxHead = (rxHead + 1) % fifoSize;
      --rxCount;
      return byte;
    }
    case uartInterruptEnable: return latch ? divisorHigh : ier;
    case uartInterruptId: {
      uint8_t cause = pendingCause();
      if (cause == 0x02) threPending = false;
      return uint8_t(cause | ((fcr & fcrEnable) ? iirFifosOn : 0));
    }
    case uartLineControl: return lcr;
    case uartModemControl: return mcr;
    case uartLineStatus: {
      uint8_t status = rxCount > 0 ? lsrDataReady : 0;
      uint32_t fill = txFill();
      if (fill < txRoom) status |= lsrHoldingEmpty;
      if (fill == 0) status |= lsrTransmitterEmpty;
      return status;
    }
    case uartModemStatus: {
      if (!present) return 0;
      if (!modemLines) return uint8_t(msrCts | msrDsr | (hungUp.load(std::memory_order_relaxed) ? 0 : msrCarrier));
      int lines = 0;
      if (::ioctl(deviceFd, TIOCMGET, &lines) != 0) return 0;
      return uint8_t(((lines & TIOCM_CTS) ? msrCts : 0) | ((lines & TIOCM_DSR) ? msrDsr : 0) |
                     ((lines & TIOCM_RI) ? msrRing : 0) | ((lines & TIOCM_CAR) ? msrCarrier : 0));
    }
    default: return scratch;
  }
}

void hostSerialWrite(uint8_t offset, uint8_t value) {
  bool latch = lcr & lcrDivisorLatch;
  switch (offset) {
    case uartData:
      if (latch) {
        divisorLow = value;  // the line's speed is the device's own; kept only to read back
        return;
      }
      ++thrWrites;
      if (!present || hungUp.load(std::memory_order_relaxed)) {
        threPending = true;
        return;
      }
      {
        uint32_t tail = txTail.load(std::memory_order_relaxed);
        uint32_t fill = tail - txHead.load(std::memory_order_acquire);
        if (fill >= txRoom) return;  // no room: THRE said so
        txBytes[tail % txSize] = value;
        txTail.store(tail + 1, std::memory_order_release);
        threPending = fill + 1 < txRoom;
        if (!threPending) txStarved.store(true);
        // Only a byte into an empty queue can find the thread asleep for good: it
        // pairs with the thread's look after it posted its state. A lingering
        // thread wakes by itself soon, or earlier when much has gathered.
        if (fill == 0 || fill + 1 == lingerBytes || !threPending) {
          std::atomic_thread_fence(std::memory_order_seq_cst);
          int state = threadState.load(std::memory_order_relaxed);
          bool wake = state == threadIdle || (state == threadLingering && fill + 1 >= lingerBytes) || !threPending;
          if (wake && threadState.compare_exchange_strong(state, threadBusy)) wakeThread();
        }
      }
      return;
    case uartInterruptEnable:
      if (latch) {
        divisorHigh = value;
        return;
      }
      if ((value & ierTransmitterEmpty) && !(ier & ierTransmitterEmpty) && txFill() < txRoom) threPending = true;
      ier = uint8_t(value & 0x0F);
      return;
    case uartInterruptId: fcr = value; return;
    case uartLineControl: lcr = value; return;
    case uartModemControl: {
      uint8_t changed = uint8_t(mcr ^ value);
      mcr = uint8_t(value & 0x1F);
      if (present && (changed & mcrDtr)) setModemLine(TIOCM_DTR, value & mcrDtr);
      if (present && (changed & mcrRts)) setModemLine(TIOCM_RTS, value & mcrRts);
      return;
    }
    case uartScratch: scratch = value; return;
    default: return;
  }
}

void hostSerialTakePending() {
  if (present) interruptIfPending();
}
