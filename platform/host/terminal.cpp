// Draws the video grid on a real terminal with ANSI sequences and turns the
// terminal's key sequences into PC keys. Output is gathered and sent once per
// write; a scroll uses the terminal's own scrolling region, so a scrolled line
// costs a few bytes rather than a redraw.
#include "platform/host/terminal.h"

#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {
bool active = false;
bool utf8 = true;
bool inputOpen = false;
termios savedMode;
int terminalRows = 25;
bool keepPcRows = false;
std::atomic<bool> resizePending{false};

char out[32768];
size_t outCount = 0;
int shownRow = -1;  // where the terminal's cursor stands; -1 unknown
int shownColumn = -1;
int shownAttribute = -1;
int regionTop = -1;
int regionBottom = -1;

void sendAll(const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) {
      active = false;  // nothing more can be drawn; the fatal path must not try
      platformFatal("pelto: cannot write to the terminal");
    }
    data += n;
    count -= size_t(n);
  }
}

void flushOut() {
  if (outCount > 0) sendAll(out, outCount);
  outCount = 0;
}

void put(const char* text, size_t n) {
  if (outCount + n > sizeof out) flushOut();
  std::memcpy(out + outCount, text, n);
  outCount += n;
}
void put(const char* text) { put(text, std::strlen(text)); }

void putNumber(int value) {
  char digits[12];
  int n = std::snprintf(digits, sizeof digits, "%d", value);
  put(digits, size_t(n));
}

void moveTo(int row, int column) {
  if (row == shownRow && column == shownColumn) return;
  put("\033[");
  putNumber(row + 1);
  put(";");
  putNumber(column + 1);
  put("H");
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
  if (utf8) {
    put(cp437Utf8[character]);
  } else {
    char c = (character >= 32 && character < 127) ? char(character) : '?';
    put(&c, 1);
  }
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

void restoreTerminal() {
  if (!active) return;
  active = false;
  // Only async-signal-safe calls: this also runs from signal handlers, perhaps
  // in the middle of a sequence (the escape that follows ends it). Resetting the
  // scrolling region homes the cursor, so it is placed again below the text.
  outCount = 0;
  char reset[64];
  size_t n = appendText(reset, "\033[0m\033[r\033[?7h\033[");
  int row = rowAfterLastShown();
  n += appendNumber(reset + n, row < terminalRows ? row + 1 : terminalRows);
  n += appendText(reset + n, ";1H");
  if (row >= terminalRows) n += appendText(reset + n, "\r\n");
  // A terminal that takes nothing (its reader stalled) must not hold the way out.
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 200) == 1 && (p.revents & POLLOUT)) (void)!::write(STDOUT_FILENO, reset, n);
  // Keys typed ahead are not the shell's; TCSANOW, since waiting for the output
  // to drain could wait forever.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

// ---- keys ----
uint8_t inBytes[256];
int inCount = 0;
struct Key {
  uint8_t character, scanCode;
};
Key keys[64];
int keyHead = 0, keyCount = 0;

void pushKey(uint8_t character, uint8_t scanCode) {
  if (keyCount == 64) return;  // a flood of keys is dropped rather than stored
  keys[(keyHead + keyCount) % 64] = {character, scanCode};
  ++keyCount;
}

void dropInput(int n) {
  std::memmove(inBytes, inBytes + n, size_t(inCount - n));
  inCount -= n;
}

uint8_t scanOfTilde(int number) {
  switch (number) {
    case 1: case 7: return 0x47;
    case 2: return 0x52;
    case 3: return 0x53;
    case 4: case 8: return 0x4F;
    case 5: return 0x49;
    case 6: return 0x51;
    case 11: case 12: case 13: case 14: return uint8_t(0x3B + number - 11);
    case 15: return 0x3F;
    case 17: case 18: case 19: case 20: case 21: return uint8_t(0x40 + number - 17);
    default: return 0;
  }
}

uint8_t scanOfFinal(uint8_t final) {
  switch (final) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'F': return 0x4F;
    case 'P': case 'Q': case 'R': case 'S': return uint8_t(0x3B + final - 'P');
    default: return 0;
  }
}

// Parses one escape sequence at the front; 0 when more bytes are needed.
int parseEscape(bool complete) {
  if (inCount < 2) {
    if (!complete) return 0;
    pushKey(27, 0);
    return 1;
  }
  if (inBytes[1] != '[' && inBytes[1] != 'O') {
    pushKey(27, 0);
    return 1;
  }
  int i = 2, number = 0;
  while (i < inCount && ((inBytes[i] >= '0' && inBytes[i] <= '9') || inBytes[i] == ';')) {
    if (inBytes[i] == ';') number = 0; else if (number < 1000) number = number * 10 + (inBytes[i] - '0');
    ++i;
  }
  if (i >= inCount) {
    if (!complete) return 0;
    pushKey(27, 0);
    return 1;
  }
  uint8_t final = inBytes[i];
  uint8_t scan = final == '~' ? scanOfTilde(number) : scanOfFinal(final);
  if (scan != 0) pushKey(0, scan);
  return i + 1;
}

// Typed UTF-8 becomes the code page's byte where it has one; others are dropped.
int parseUtf8(bool complete) {
  uint8_t lead = inBytes[0];
  int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need == 1) return 1;
  if (inCount < need) return complete ? 1 : 0;
  for (int code = 128; code < 256; ++code) {
    const char* glyph = cp437Utf8[code];
    if (int(std::strlen(glyph)) == need && std::memcmp(glyph, inBytes, size_t(need)) == 0) {
      pushKey(uint8_t(code), 0);
      break;
    }
  }
  return need;
}

void parseInput(bool complete) {
  while (inCount > 0) {
    int used;
    if (inBytes[0] == 27) used = parseEscape(complete);
    else if (inBytes[0] >= 0x80 && utf8) used = parseUtf8(complete);
    else {
      pushKey(inBytes[0], 0);
      used = 1;
    }
    if (used == 0) return;
    dropInput(used);
  }
}

}  // namespace

void terminalFeedInput(const uint8_t* bytes, int count, bool complete) {
  while (count > 0) {
    int room = int(sizeof inBytes) - inCount;
    int n = count < room ? count : room;
    std::memcpy(inBytes + inCount, bytes, size_t(n));
    inCount += n;
    bytes += n;
    count -= n;
    parseInput(complete || count > 0);
  }
  if (complete) parseInput(true);
}

namespace {
void pumpInput(int timeoutMs) {
  if (!active || !inputOpen) return;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  ssize_t n = ::read(STDIN_FILENO, inBytes + inCount, sizeof inBytes - size_t(inCount));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // The local side is gone, perhaps with no hang-up signal to say so (a
    // terminal that is not the controlling one): the call ends as after a failed
    // write rather than waiting for keys that cannot come.
    inputOpen = false;
    platformFatal("pelto: cannot read from the terminal");
  }
  inCount += int(n);
  parseInput(false);
  // A lone escape, or a sequence cut short, is taken as typed once no more comes.
  if (inCount > 0) {
    pollfd q{STDIN_FILENO, POLLIN, 0};
    if (::poll(&q, 1, 30) > 0) {
      n = ::read(STDIN_FILENO, inBytes + inCount, sizeof inBytes - size_t(inCount));
      if (n > 0) inCount += int(n);
    }
    parseInput(true);
  }
}
}  // namespace

int terminalStart(bool pcRowsOnly) {
  keepPcRows = pcRowsOnly;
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
  active = true;
  inputOpen = true;
  platformAddRestoreHook(restoreTerminal);

  ::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

  winsize size{};
  terminalRows = (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) ? size.ws_row : 25;
  put("\033[0m\033[?7l\033[r\033[2J\033[H");
  shownRow = shownColumn = 0;
  shownAttribute = 7;
  flushOut();
  return terminalRows;
}

bool terminalActive() { return active; }

int terminalGridRows() {
  if (!active || keepPcRows || terminalRows < 25) return 25;
  return terminalRows;
}

void terminalNoteResize() { resizePending.store(true, std::memory_order_relaxed); }

namespace {
// The whole grid again, as the terminal may have moved or dropped rows and reset
// its scrolling region. What was gathered and not sent is superseded by it.
void redraw() {
  outCount = 0;
  put("\033[0m\033[r\033[2J");
  shownAttribute = 7;
  if (regionTop >= 0) {
    put("\033[");
    putNumber(regionTop + 1);
    put(";");
    putNumber(regionBottom + 1);
    put("r");
  }
  shownRow = shownColumn = -1;  // both the reset and the region home the cursor
  int shown = videoRows() < terminalRows ? videoRows() : terminalRows;
  for (int row = 0; row < shown; ++row) {
    int end = videoColumns;  // blanks in plain text at the end are the cleared screen's
    while (end > 0 && videoCellAt(row, end - 1).character == ' ' && videoCellAt(row, end - 1).attribute == 7) --end;
    for (int column = 0; column < end; ++column) {
      VideoCell cell = videoCellAt(row, column);
      moveTo(row, column);
      setAttribute(cell.attribute);
      putGlyph(cell.character);
      shownColumn = column + 1 < videoColumns ? column + 1 : -1;
    }
  }
}
}  // namespace

void terminalNoticeResize() {
  if (!active || !resizePending.load(std::memory_order_relaxed)) return;
  resizePending.store(false, std::memory_order_relaxed);
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return;
  terminalRows = size.ws_row;
  videoResize(terminalGridRows());
  redraw();
  int row, column;
  videoGetCursor(row, column);
  moveTo(row, column);
  flushOut();
}

void terminalCellChanged(int row, int column, uint8_t character, uint8_t attribute) {
  if (!active) return;
  moveTo(row, column);
  setAttribute(attribute);
  putGlyph(character);
  shownColumn = column + 1 < 80 ? column + 1 : -1;  // no autowrap: stay unknown at the edge
}

void terminalCellsChanged(int row, int column, const uint8_t* characters, int count, uint8_t attribute) {
  if (!active || count <= 0) return;
  moveTo(row, column);
  setAttribute(attribute);
  for (int i = 0; i < count; ++i) putGlyph(characters[i]);
  shownColumn = column + count < 80 ? column + count : -1;  // no autowrap: stay unknown at the edge
}

void terminalScrolled(int topRow, int bottomRow, uint8_t fillAttribute) {
  if (!active) return;
  if (topRow != regionTop || bottomRow != regionBottom) {
    put("\033[");
    putNumber(topRow + 1);
    put(";");
    putNumber(bottomRow + 1);
    put("r");
    regionTop = topRow;
    regionBottom = bottomRow;
    shownRow = shownColumn = -1;  // setting a region homes the cursor
  }
  moveTo(bottomRow, 0);
  setAttribute(7);
  put("\n");
  if (fillAttribute != 7) {
    setAttribute(fillAttribute);
    for (int c = 0; c < 80; ++c) put(" ");
    shownColumn = -1;
  }
}

void terminalDraw(int cursorRow, int cursorColumn) {
  if (!active) return;
  terminalNoticeResize();
  moveTo(cursorRow, cursorColumn);
  flushOut();
}

void terminalBell() {
  if (active) {
    put("\a");
    flushOut();
    return;
  }
  static const char bell = 7;
  while (::write(STDOUT_FILENO, &bell, 1) < 0) {
    if (errno != EINTR) platformFatal("pelto: cannot write to standard output");
  }
}

bool terminalKeyWaiting() {
  terminalNoticeResize();
  if (keyCount == 0) pumpInput(0);
  return keyCount > 0;
}

void terminalReadKey(uint8_t& character, uint8_t& scanCode) {
  while (keyCount == 0) {
    if (!active || !inputOpen) {
      character = scanCode = 0;  // no keyboard: nothing will ever come
      return;
    }
    terminalNoticeResize();
    pumpInput(100);
  }
  character = keys[keyHead].character;
  scanCode = keys[keyHead].scanCode;
  keyHead = (keyHead + 1) % 64;
  --keyCount;
}

int terminalInputDescriptor() { return active && inputOpen ? STDIN_FILENO : -1; }
