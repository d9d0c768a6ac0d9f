// Taking the terminal and giving it back: raw mode and the drawer at the start,
// its size, the bell, and the state the shell expects at a way out.
//
// A stop (SIGTSTP) gives the terminal back as it was found; going on in the
// foreground takes it again and redraws. Gone on in the background, the program
// draws nothing and reads no key: its next try to take the terminal stops it
// (SIGTTOU) until it is in the foreground, as the kernel's job control has it.
#include "platform/host/terminal.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/host/terminal_keys.h"
#include "platform/host/terminal_state.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/video.h"

namespace terminal {

bool active = false;
bool utf8 = true;
bool inputOpen = false;
int terminalRows = 25;
int terminalColumns = 80;
std::atomic<bool> heldByShell{false};

namespace {
termios savedMode;
termios rawMode;
bool keepPcRows = false;
bool standardIoIsCallers = false;
std::atomic<bool> resizePending{false};
// Taken again after a stop: the screen is drawn anew at the next chance.
std::atomic<bool> redrawAsked{false};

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

}  // namespace terminal

using namespace terminal;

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
  bool sized = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0;
  terminalRows = sized ? size.ws_row : 25;
  terminalColumns = sized && size.ws_col > 0 ? size.ws_col : 80;
  terminalKeysSetUtf8(utf8);
  put("\033[0m\033[?7l\033[r\033[2J\033[H");
  shownRow = shownColumn = 0;
  shownAttribute = 7;
  if (terminalTooSmall()) redraw();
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
      if (size.ws_col > 0) terminalColumns = size.ws_col;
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
