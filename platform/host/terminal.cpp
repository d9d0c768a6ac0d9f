// Draws the video grid on a real terminal with ANSI sequences, as the grid's
// drawer, and reads the terminal's keys (terminal_keys.cpp turns them into PC
// keys). Output is gathered in batches: a batch goes out in one write when the
// program is about to wait (a question, a pause, output waiting for the line),
// when the buffer fills, or a few milliseconds after it began. A batch draws the
// screen as it stands then: the scrolls since the last one go as line feeds in
// the terminal's own scrolling region (a screenful at most), then the rows that
// changed, so that text scrolled past within a batch is never sent. The writes are a thread's of their own, as a display adapter
// shows its memory while the processor goes on: the kernel's work for a write
// (and what it queues for the terminal's reader) is then not the call's. A
// terminal that takes nothing (its reader stalled) holds the program a second at
// most: what is drawn meanwhile is dropped, and the whole screen is drawn again
// once it takes bytes again, as tmux does for a client that falls behind.
//
// A stop (SIGTSTP) gives the terminal back as it was found; going on in the
// foreground takes it again and redraws. Gone on in the background, the program
// draws nothing and reads no key: its next try to take the terminal stops it
// (SIGTTOU) until it is in the foreground, as the kernel's job control has it.
#include "platform/host/terminal.h"

#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/code_pages.h"
#include "platform/cp437.h"
#include "platform/host/terminal_keys.h"
#include "platform/host/waits.h"
#include "platform/idle.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {
bool active = false;
bool utf8 = true;
bool inputOpen = false;
termios savedMode;
termios rawMode;
int terminalRows = 25;
bool keepPcRows = false;
bool standardIoIsCallers = false;
std::atomic<bool> resizePending{false};
// The shell has the terminal (stopped, or gone on in the background); set and
// cleared by the stop and continue handlers, read by the program between them.
std::atomic<bool> heldByShell{false};
// Taken again after a stop: the screen is drawn anew at the next chance.
std::atomic<bool> redrawAsked{false};
// Output was dropped: the screen is drawn anew once the writer is free.
bool redrawOwed = false;
// The local side closed: idle waits no longer watch it.
bool inputHungUp = false;

char out[32768];
size_t outCount = 0;
// The gathered bytes up to the last completed write of the program's: what a way
// out still sends, as it would have been shown.
size_t drawnCount = 0;
// When the oldest unsent draw was made; 0 while nothing waits.
int64_t batchStart = 0;
constexpr int64_t batchNanoseconds = 4000000;

int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Output looks for a key at every line, and that look reads the clock: the
// batch's age is judged there too, so that a draw seldom reads it again. A draw
// reads it itself after this many draws without a reading.
constexpr int drawsPerClockReading = 8;
int64_t lastClockReading = 0;
int drawsSinceClockReading = 0;

int64_t readClock() {
  lastClockReading = monotonicNanoseconds();
  drawsSinceClockReading = 0;
  return lastClockReading;
}
int shownRow = -1;  // where the terminal's cursor stands; -1 unknown
int shownColumn = -1;
int shownAttribute = -1;
int regionTop = -1;
int regionBottom = -1;

// What the grid changed since the last batch was made. A batch draws the grid as
// it stands then, as curses and tmux do: a run of scrolled lines costs its last
// screenful, not every line and every scroll. The scrolls of one region are
// counted (more than its height are its height), and the changed columns of each
// row follow its row as it scrolls; a row scrolled in is blank on the terminal
// once the scrolls are sent, and is drawn whole.
int pendingScrolls = 0;
int pendingTop = 0;
int pendingBottom = 0;
uint8_t changedFrom[videoMaxRows];
uint8_t changedTo[videoMaxRows];  // 0: the row is as shown
bool rowScrolledIn[videoMaxRows];
bool rowsChanged = false;
int cursorRowNow = -1;
int cursorColumnNow = -1;
// In the drawer (the gathered bytes or what changed are being touched): a way out
// then sends what was made, and makes nothing itself.
volatile sig_atomic_t drawerBusy = 0;
struct DrawerBusy {
  DrawerBusy() { drawerBusy = drawerBusy + 1; }
  ~DrawerBusy() { drawerBusy = drawerBusy - 1; }
};
// A way out makes the last batch in what room is left: nothing is handed off then.
bool clipOut = false;

void forgetChanges() {
  pendingScrolls = 0;
  std::memset(changedTo, 0, sizeof changedTo);
  std::memset(rowScrolledIn, 0, sizeof rowScrolledIn);
  rowsChanged = false;
}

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
std::atomic<size_t> handedOffCount{0};
// Bytes written since the start, so that the program can tell a slow terminal
// that still takes bytes from one that takes none. Pieces keep that visible on a
// slow serial console (512 bytes are half a second at 9600 bit/s), where one whole
// batch takes seconds. A terminal without modem lines (a pseudo-terminal: an
// emulator, ssh, tmux) takes larger ones: each write costs it a hand-off to the
// reader's side, and its queue is many pieces deep.
std::atomic<size_t> writerSent{0};
constexpr size_t writerPiece = 512;
constexpr size_t streamingPiece = 4096;
std::atomic<size_t> writerPieceNow{writerPiece};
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

void startWriter() {
  writerFailed.store(false, std::memory_order_relaxed);
  if (writerRunning) return;
  pthread_condattr_t clock;
  ::pthread_condattr_init(&clock);
  ::pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
  ::pthread_cond_init(&writerDone, &clock);
  ::pthread_condattr_destroy(&clock);
  // The thread takes no signals but its own faults, as the line's thread.
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  writerRunning = ::pthread_create(&writerThread, nullptr, writeBatches, nullptr) == 0;
  if (writerRunning) ::pthread_detach(writerThread);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// A write the writer could not make ends the call here, on the foreground.
void noticeWriterFailure() {
  if (active && writerFailed.load(std::memory_order_acquire)) failWrite();
}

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

void flushOut();
void makeBatch();

// Between writes of the program's only.
void flushIfOld(int64_t now) {
  if (batchStart != 0 && now - batchStart >= batchNanoseconds) flushOut();
}

void put(const char* text, size_t n) {
  if (outCount + n > sizeof out) {
    if (clipOut) return;
    sendOut();
  }
  std::memcpy(out + outCount, text, n);
  outCount += n;
}
void put(const char* text) { put(text, std::strlen(text)); }

// Rows and columns only: never negative.
void putNumber(int value) {
  char digits[12];
  int n = sizeof digits;
  do {
    digits[--n] = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && n > 0);
  put(digits + n, sizeof digits - size_t(n));
}

// ESC [ first ; second final: a place or a region, counted from 1.
void putPair(int first, int second, const char* final) {
  put("\033[");
  putNumber(first);
  put(";");
  putNumber(second);
  put(final);
}

void moveTo(int row, int column) {
  if (row == shownRow && column == shownColumn) return;
  putPair(row + 1, column + 1, "H");
  shownRow = row;
  shownColumn = column;
}

// PC attributes: 7 is plain text and 112 reverse video; others by their colours.
void setAttribute(int attribute) {
  if (attribute == shownAttribute) return;
  shownAttribute = attribute;
  if (attribute == 7) {
    put("\033[0m");
    return;
  }
  if (attribute == 112) {
    put("\033[0;7m");
    return;
  }
  static const int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  put("\033[0;");
  if (attribute & 8) put("1;");
  if (attribute & 128) put("5;");
  putNumber(30 + ansiOfPc[attribute & 7]);
  put(";");
  putNumber(40 + ansiOfPc[(attribute >> 4) & 7]);
  put("m");
}

void putGlyph(uint8_t character) {
  if (character >= 32 && character < 127) {  // the same in both, and nearly all text
    if (outCount == sizeof out) {
      if (clipOut) return;
      sendOut();
    }
    out[outCount++] = char(character);
  } else if (utf8) {
    put(cp437Utf8[character]);
  } else {
    char c = (character >= 32 && character < 127) ? char(character) : '?';
    put(&c, 1);
  }
}

// One cell of a page other than 437 that is a character alone: Latin-1's
// letters as themselves, half-width katakana; what a page cannot show, "?".
// Bytes below 80h are the console's glyphs in every page.
void putPageGlyph(TextPage page, uint8_t character) {
  if (character < 0x80 || page == TextPage::cp437) {
    putGlyph(character);
    return;
  }
  uint32_t code = utf8 ? pageUnicode(page, &character, 1) : 0;
  if (code == 0) {
    put("?", 1);
    return;
  }
  uint8_t bytes[4];
  put(reinterpret_cast<const char*>(bytes), size_t(utf8Encode(code, bytes)));
}

// The character of `length` cells from the column, drawn where it starts: a
// double-width glyph over two cells, a narrow one with a blank after it, and
// "?" in each cell for what the terminal cannot show.
void drawCharacter(int row, int column, int length) {
  VideoCell first = videoCellAt(row, column);
  moveTo(row, column);
  setAttribute(first.attribute);
  if (length == 1) {
    putPageGlyph(first.page, first.character);
  } else {
    uint8_t bytes[4];
    for (int k = 0; k < length; ++k) bytes[k] = videoCellAt(row, column + k).character;
    uint32_t code = utf8 ? pageUnicode(first.page, bytes, length) : 0;
    int width = code != 0 ? ::wcwidth(wchar_t(code)) : -1;
    if (width < 1 || width > length) {
      for (int k = 0; k < length; ++k) put("?", 1);
    } else {
      uint8_t glyph[4];
      put(reinterpret_cast<const char*>(glyph), size_t(utf8Encode(code, glyph)));
      for (int k = width; k < length; ++k) put(" ", 1);
    }
  }
  shownColumn = column + length < videoColumns ? column + length : -1;
}

bool multiByte(TextPage page) { return page == TextPage::shiftJis || page == TextPage::utf8; }

// Cells from..to-1 of a row, whole characters: one that a change cut into (a
// trail overwritten, a lead written before an old trail) is drawn again whole,
// or as its lone bytes. The row's characters are found from its start, since a
// Shift_JIS trail byte may look like a lead.
void drawRowSpan(int row, int from, int to) {
  for (int column = 0; column < videoColumns && column < to;) {
    VideoCell cell = videoCellAt(row, column);
    int length = 1;
    if (multiByte(cell.page) && cell.character >= 0x80) {
      uint8_t bytes[4];
      int n = 0;
      while (n < 4 && column + n < videoColumns) {
        VideoCell next = videoCellAt(row, column + n);
        if (n > 0 && next.page != cell.page) break;
        bytes[n++] = next.character;
      }
      length = pageCharacterLength(cell.page, bytes, n);
    }
    if (column + length > from) drawCharacter(row, column, length);
    column += length;
  }
}

// Cells changed, and the characters beside them that the change may have cut:
// the one before (its trail written over) and up to three after (its lead
// written over), which the terminal has dropped with the cut glyph.
void drawChange(int row, int column, int count) {
  int from = column > 0 && multiByte(videoCellAt(row, column - 1).page) ? column - 1 : column;
  int to = column + count;
  for (int k = 0; k < 3 && to < videoColumns && multiByte(videoCellAt(row, to).page); ++k) ++to;
  drawRowSpan(row, from, to);
}

// The row below the last one that shows anything, so that what comes after the
// program (the shell's prompt) overwrites nothing; terminalRows when that is
// past the bottom.
int rowAfterLastShown() {
  int shown = videoRows() < terminalRows ? videoRows() : terminalRows;
  for (int row = shown - 1; row >= 0; --row) {
    for (int column = 0; column < videoColumns; ++column) {
      VideoCell cell = videoCellAt(row, column);
      if (cell.character != ' ' || cell.attribute != 7) return row + 1;
    }
  }
  return 0;
}

size_t appendNumber(char* at, int value) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) at[i] = digits[n - 1 - i];
  return n;
}

size_t appendText(char* at, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  return n;
}

// How long a way out or a stop may spend on what is still to be drawn: a slow
// terminal gets the last lines, one that takes nothing does not hold the end.
constexpr int64_t lastDrawNanoseconds = 2000000000;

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

// The terminal as the shell expects it below the program's text. Only
// async-signal-safe calls: this runs from signal handlers, perhaps in the middle
// of a sequence (the escape that follows ends it). Resetting the scrolling region
// homes the cursor, so it is placed again below the text. What was drawn and not
// yet sent goes first, as far as whole writes of the program's go.
void giveBack(int64_t deadline) {
  if (!drawerBusy && !redrawOwed) {
    clipOut = true;
    makeBatch();
    clipOut = false;
  }
  size_t drawn = !redrawOwed && awaitWriter(deadline) ? drawnCount : 0;
  writeUntil(out, drawn, deadline);
  char reset[64];
  size_t n = appendText(reset, "\033[0m\033[r\033[?7h\033[");
  int row = rowAfterLastShown();
  n += appendNumber(reset + n, row < terminalRows ? row + 1 : terminalRows);
  n += appendText(reset + n, ";1H");
  if (row >= terminalRows) n += appendText(reset + n, "\r\n");
  // A terminal that takes nothing (its reader stalled) must not hold the way out.
  writeUntil(reset, n, monotonicNanoseconds() + 200000000);
  // TCSANOW, since waiting for the output to drain could wait forever.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

void restoreTerminal() {
  if (!active) return;
  active = false;
  if (heldByShell.load()) return;  // given back at the stop; the shell has it now
  giveBack(monotonicNanoseconds() + lastDrawNanoseconds);
  outCount = 0;
  // Keys typed ahead are not the shell's.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

// Stopped: the shell gets the terminal as it was found. What `out` holds is the
// program's to drop; the screen is drawn anew when it goes on.
void stopTerminal() {
  if (!active || heldByShell.load()) return;
  heldByShell.store(true);
  giveBack(monotonicNanoseconds() + lastDrawNanoseconds / 2);
}

// Going on, and perhaps after a stop that could not be caught: the terminal is
// taken again while the program is its foreground (or it has no job control),
// and drawn anew. In the background a raw terminal would be the shell's trouble.
void continueTerminal() {
  if (!active) return;
  pid_t group = ::tcgetpgrp(STDIN_FILENO);
  if (group >= 0 && group != ::getpgrp()) {
    heldByShell.store(true);
    return;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &rawMode);
  heldByShell.store(false);
  redrawAsked.store(true);
}

}  // namespace

namespace {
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

void noteChange(int row, int column, int count) {
  if (row < 0 || row >= videoMaxRows) return;
  int to = column + count;
  if (changedTo[row] == 0) {
    changedFrom[row] = uint8_t(column);
    changedTo[row] = uint8_t(to);
  } else {
    if (column < changedFrom[row]) changedFrom[row] = uint8_t(column);
    if (to > changedTo[row]) changedTo[row] = uint8_t(to);
  }
  rowsChanged = true;
}

void cellChanged(int row, int column, uint8_t, uint8_t) {
  if (!active) return;
  DrawerBusy busy;
  noteChange(row, column, 1);
}

void cellsChanged(int row, int column, const uint8_t*, int count, uint8_t) {
  if (!active || count <= 0) return;
  DrawerBusy busy;
  noteChange(row, column, count);
}

// The scrolls counted, in the terminal's own region: the cursor stays at the
// region's foot, so that each line feed scrolls it.
void sendScrolls() {
  if (pendingScrolls == 0) return;
  if (pendingTop != regionTop || pendingBottom != regionBottom) {
    putPair(pendingTop + 1, pendingBottom + 1, "r");
    regionTop = pendingTop;
    regionBottom = pendingBottom;
    shownRow = shownColumn = -1;  // setting a region homes the cursor
  }
  moveTo(pendingBottom, 0);
  setAttribute(7);
  int height = pendingBottom - pendingTop + 1;
  for (int k = 0; k < pendingScrolls && k < height; ++k) put("\n");
  pendingScrolls = 0;
}

void scrolled(int topRow, int bottomRow, uint8_t) {
  if (!active) return;
  DrawerBusy busy;
  if (pendingScrolls > 0 && (topRow != pendingTop || bottomRow != pendingBottom)) sendScrolls();
  pendingTop = topRow;
  pendingBottom = bottomRow;
  if (pendingScrolls < videoMaxRows) ++pendingScrolls;
  int rows = bottomRow - topRow;
  std::memmove(changedFrom + topRow, changedFrom + topRow + 1, size_t(rows));
  std::memmove(changedTo + topRow, changedTo + topRow + 1, size_t(rows));
  std::memmove(rowScrolledIn + topRow, rowScrolledIn + topRow + 1, size_t(rows) * sizeof rowScrolledIn[0]);
  rowScrolledIn[bottomRow] = true;
  changedTo[bottomRow] = 0;
  rowsChanged = true;
}

// Past the last cell that is not a blank in plain text: what a cleared row lacks.
int shownEnd(int row) {
  int end = videoColumns;
  while (end > 0 && videoCellAt(row, end - 1).character == ' ' && videoCellAt(row, end - 1).attribute == 7) --end;
  return end;
}

// The batch: the scrolls, then each changed row as the grid has it now, then the
// cursor where the last write left it.
void makeBatch() {
  sendScrolls();
  if (rowsChanged) {
    rowsChanged = false;
    int rows = videoRows();
    for (int row = 0; row < rows; ++row) {
      if (rowScrolledIn[row]) {
        // Blanks written go out too: the cursor may stand after them.
        int end = shownEnd(row) > changedTo[row] ? shownEnd(row) : changedTo[row];
        rowScrolledIn[row] = false;
        changedTo[row] = 0;
        drawRowSpan(row, 0, end);
      } else if (changedTo[row] != 0) {
        int from = changedFrom[row];
        int to = changedTo[row];
        changedTo[row] = 0;
        drawChange(row, from, to - from);
      }
    }
  }
  if (cursorRowNow >= 0) moveTo(cursorRowNow, cursorColumnNow);
  drawnCount = outCount;
}

void draw(int cursorRow, int cursorColumn) {
  if (!active) return;
  DrawerBusy busy;
  terminalNoticeResize();
  cursorRowNow = cursorRow;
  cursorColumnNow = cursorColumn;
  // A batch begun at an older reading only ends sooner.
  bool fresh = ++drawsSinceClockReading >= drawsPerClockReading || lastClockReading == 0;
  if (fresh) readClock();
  if (batchStart == 0) batchStart = lastClockReading;
  else if (fresh) flushIfOld(lastClockReading);
}

void flushOut() {
  DrawerBusy busy;
  if (active) makeBatch();
  sendOut();
}

const VideoDrawer terminalDrawer = {cellChanged, cellsChanged, scrolled, draw};
}  // namespace

int terminalStart(bool pcRowsOnly) {
  keepPcRows = pcRowsOnly;
  if (standardIoIsCallers) return 0;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return 0;
  if (::tcgetattr(STDIN_FILENO, &savedMode) != 0) return 0;
  termios raw = savedMode;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return 0;
  rawMode = raw;
  int lines = 0;
  writerPieceNow.store(::ioctl(STDOUT_FILENO, TIOCMGET, &lines) == 0 ? writerPiece : streamingPiece,
                       std::memory_order_relaxed);
  // Before anything is written: a terminal that takes nothing holds the writer,
  // never the program.
  startWriter();
  active = true;
  inputOpen = true;
  platformAddRestoreHook(restoreTerminal);
  platformAddStopHooks(stopTerminal, continueTerminal);

  ::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

  winsize size{};
  terminalRows = (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) ? size.ws_row : 25;
  terminalKeysSetUtf8(utf8);
  put("\033[0m\033[?7l\033[r\033[2J\033[H");
  shownRow = shownColumn = 0;
  shownAttribute = 7;
  flushOut();
  videoSetDrawer(&terminalDrawer);
  return terminalRows;
}

bool terminalActive() { return active; }

void terminalLeaveStandardIoToCaller() { standardIoIsCallers = true; }

int terminalGridRows() {
  if (!active || keepPcRows || terminalRows < 25) return 25;
  return terminalRows;
}

void terminalNoteResize() { resizePending.store(true, std::memory_order_relaxed); }

namespace {
// The whole grid again, as the terminal may have moved or dropped rows and reset
// its scrolling region. What was gathered and not sent is superseded by it.
void redraw() {
  forgetChanges();
  outCount = 0;
  drawnCount = 0;
  redrawOwed = false;
  // Autowrap off again: a stop gave the terminal back with it on.
  put("\033[0m\033[?7l\033[r\033[2J");
  shownAttribute = 7;
  if (regionTop >= 0) {
    putPair(regionTop + 1, regionBottom + 1, "r");
  }
  shownRow = shownColumn = -1;  // both the reset and the region home the cursor
  int shown = videoRows() < terminalRows ? videoRows() : terminalRows;
  for (int row = 0; row < shown; ++row) {
    int end = videoColumns;  // blanks in plain text at the end are the cleared screen's
    while (end > 0 && videoCellAt(row, end - 1).character == ' ' && videoCellAt(row, end - 1).attribute == 7) --end;
    drawRowSpan(row, 0, end);
  }
}
}  // namespace

void terminalNoticeResize() {
  if (!active) return;
  DrawerBusy busy;
  if (heldByShell.load(std::memory_order_relaxed)) {
    // Gone on in the background: stopped, as the kernel stops a background job
    // that would set the terminal, until the shell gives it the terminal. The
    // signal is raised here rather than left to the kernel, whose call would
    // be restarted. Going on in the foreground takes the terminal; an orphaned
    // group is not stopped, and the terminal stays the shell's.
    pid_t group = ::tcgetpgrp(STDIN_FILENO);
    if (group >= 0 && group != ::getpgrp()) ::raise(SIGTTOU);
    continueTerminal();
    if (heldByShell.load(std::memory_order_relaxed)) return;
  }
  bool again = resizePending.load(std::memory_order_relaxed) || redrawAsked.load(std::memory_order_relaxed);
  // Output dropped: drawn again once the writer is free, not sooner.
  if (!again && !(redrawOwed && handedOffCount.load() == 0)) return;
  if (again) {
    resizePending.store(false, std::memory_order_relaxed);
    redrawAsked.store(false, std::memory_order_relaxed);
    // Its size may have changed while the program was stopped, unheard.
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
      terminalRows = size.ws_row;
      videoResize(terminalGridRows());
    }
  }
  redraw();
  int row, column;
  videoGetCursor(row, column);
  moveTo(row, column);
  flushOut();
}

void terminalBell() {
  if (active) {
    DrawerBusy busy;
    put("\a");
    flushOut();
    return;
  }
  if (standardIoIsCallers) return;  // a bell of the console must not reach the caller
  static const char bell = 7;
  while (::write(STDOUT_FILENO, &bell, 1) < 0) {
    if (errno != EINTR) platformFatal("pelto: cannot write to standard output");
  }
}

namespace {
// Output asks for a key at every line: the terminal is looked at once a
// millisecond at most then, and at once after an idle wait.
constexpr int64_t keyLookNanoseconds = 1000000;
int64_t lastKeyLook = 0;
}  // namespace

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

void terminalFlush() {
  if (!active) return;
  terminalNoticeResize();
  flushOut();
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
