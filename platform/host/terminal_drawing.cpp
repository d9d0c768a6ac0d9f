// Draws the video grid on a real terminal with ANSI sequences, as the grid's
// drawer. Output is gathered in batches: a batch goes out in one write when the
// program is about to wait (a question, a pause, output waiting for the line),
// when the buffer fills, or a few milliseconds after it began. A batch draws the
// screen as it stands then: the scrolls since the last one go as line feeds in
// the terminal's own scrolling region (a screenful at most), then the rows that
// changed, so that text scrolled past within a batch is never sent.
#include <wchar.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/code_pages.h"
#include "platform/cp437.h"
#include "platform/host/terminal.h"
#include "platform/host/terminal_state.h"
#include "platform/video.h"

namespace terminal {

char out[32768];
size_t outCount = 0;
size_t drawnCount = 0;
int64_t batchStart = 0;
int shownRow = -1;
int shownColumn = -1;
int shownAttribute = -1;
bool redrawOwed = false;
volatile sig_atomic_t drawerBusy = 0;
bool clipOut = false;

namespace {
int regionTop = -1;
int regionBottom = -1;
constexpr int64_t batchNanoseconds = 4000000;

// Output looks for a key at every line, and that look reads the clock: the
// batch's age is judged there too, so that a draw seldom reads it again. A draw
// reads it itself after this many draws without a reading.
constexpr int drawsPerClockReading = 8;
int64_t lastClockReading = 0;
int drawsSinceClockReading = 0;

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
}  // namespace

int64_t readClock() {
  lastClockReading = monotonicNanoseconds();
  drawsSinceClockReading = 0;
  return lastClockReading;
}

void forgetChanges() {
  pendingScrolls = 0;
  std::memset(changedTo, 0, sizeof changedTo);
  std::memset(rowScrolledIn, 0, sizeof rowScrolledIn);
  rowsChanged = false;
}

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


namespace {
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
}  // namespace

void moveTo(int row, int column) {
  if (row == shownRow && column == shownColumn) return;
  putPair(row + 1, column + 1, "H");
  shownRow = row;
  shownColumn = column;
}


namespace {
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
    put("?", 1);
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
}  // namespace

// The batch: the scrolls, then each changed row as the grid has it now, then the
// cursor where the last write left it.
void makeBatch() {
  if (terminalTooSmall()) {
    forgetChanges();  // the screen is drawn whole once it fits
    drawnCount = outCount;
    return;
  }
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

namespace {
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
}  // namespace

void flushOut() {
  DrawerBusy busy;
  if (active) makeBatch();
  sendOut();
}

const VideoDrawer terminalDrawer = {cellChanged, cellsChanged, scrolled, draw};

namespace {
// In place of a screen that would not fit, where columns would be cut and rows
// (the status label's among them) land on others: the caller is served as ever.
void sayTooSmall() {
  char line[160];
  int n = std::snprintf(line, sizeof line,
                        "Pelto: screen %dx%d, needs %dx%d; the caller is served as ever.",
                        terminalColumns, terminalRows, smallestColumns, smallestRows);
  if (n > terminalColumns) n = terminalColumns;
  put("\033[H");
  if (n > 0) put(line, size_t(n));
  shownRow = 0;
  shownColumn = n;
}
}  // namespace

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
  if (terminalTooSmall()) {
    sayTooSmall();
    return;
  }
  if (regionTop >= 0) {
    putPair(regionTop + 1, regionBottom + 1, "r");
  }
  shownRow = shownColumn = -1;  // both the reset and the region home the cursor
  int shown = videoRows() < terminalRows ? videoRows() : terminalRows;
  for (int row = 0; row < shown; ++row) drawRowSpan(row, 0, shownEnd(row));
}

}  // namespace terminal

using namespace terminal;

void terminalFlush() {
  if (!active) return;
  terminalNoticeResize();
  flushOut();
}
