// The screen text driver. Everything the program writes to its standard output
// is shown here, inside a window of rows 1 to windowBottom, so that the rows below
// it (the status label) never scroll. The cursor is the display's own.
#include "console/console.h"

#include "platform/code_pages.h"

#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {
int rowCount = 25;
int bottomRow = 25;
uint8_t attribute = normalAttribute;
uint8_t pendingScanCode = 0;

// Bytes that move the cursor or sound; every other code is shown as a glyph.
constexpr bool isControl(uint8_t c) { return c == 7 || c == 8 || c == 9 || c == 10 || c == 13; }

// Shows one batch of the standard output stream (at most 128 characters, the
// stream's buffer). A run of visible characters on one row is written as a
// block; the cursor ends where writing them one by one would leave it.
void screenWrite(const char* batch, int count) {
  if (count == 0) return;
  int row, column;
  videoGetCursor(row, column);
  ++row;  // the video counts from 0
  ++column;
  for (int i = 0; i < count; ++i) {
    uint8_t c = uint8_t(batch[i]);
    switch (c) {
      case 7:
        soundBell();
        break;
      case 8:
        if (column > 1) --column;
        break;
      case 9:
        // Tab stops at 8, 16, ..., 80; never past the last column.
        column = (column + 8) & ~7;
        if (column > 80) column = 80;
        break;
      case 10:
        if (row == bottomRow) scrollWindowUp();
        else if (row < rowCount) ++row;
        break;
      case 13:
        column = 1;
        break;
      default: {
        int end = i + 1;
        while (end < count && end - i <= 80 - column && !isControl(uint8_t(batch[end]))) ++end;
        const uint8_t* run = reinterpret_cast<const uint8_t*>(batch + i);
        int cells = end - i;
        // A double-byte character that would cross the row's end starts the next
        // row, as a terminal puts a wide character that no longer fits; the cells
        // it leaves are blanked.
        int whole = end < count && column + cells > 80 ? pageCutLength(textPage, run, cells) : cells;
        videoSetCursor(row - 1, column - 1);
        videoWriteRun(run, whole, attribute);
        if (whole < cells) {
          static const uint8_t blanks[4] = {' ', ' ', ' ', ' '};
          videoSetCursor(row - 1, column - 1 + whole);
          videoWriteRun(blanks, cells - whole, attribute);
          end = i + whole;
        }
        column += cells;
        if (column > 80) {
          column = 1;
          if (row >= bottomRow) scrollWindowUp();
          else ++row;
        }
        i = end - 1;
      }
    }
    videoSetCursor(row - 1, column - 1);
  }
}
}  // namespace

void screenInit() {
  rowCount = videoRows();
  resetWindow();
  attribute = normalAttribute;
  pendingScanCode = 0;
}

void resetWindow() { bottomRow = rowCount; }

void setWindowBottom(int row) { bottomRow = row < 1 ? 1 : row > rowCount ? rowCount : row; }

void setCursor(int column, int row) { videoSetCursor(row - 1, column - 1); }

int cursorColumn() {
  int row, column;
  videoGetCursor(row, column);
  return column + 1;
}

void normalVideo() { attribute = normalAttribute; }
void reverseVideo() { attribute = reverseAttribute; }

void scrollWindowUp() { videoScrollUp(0, bottomRow - 1, attribute); }

int screenRows() { return rowCount; }
int windowBottom() { return bottomRow; }
uint8_t textAttribute() { return attribute; }

void writeStandardOutput(std::string_view text) {
  // The stream passes its buffer on whenever 128 characters are in it, and at the end.
  // A batch ends between characters, so that a double-byte one is placed whole.
  constexpr size_t streamBufferSize = 128;
  for (size_t at = 0; at < text.size();) {
    size_t n = text.size() - at < streamBufferSize ? text.size() - at : streamBufferSize;
    if (at + n < text.size()) {
      int whole = pageCutLength(textPage, reinterpret_cast<const uint8_t*>(text.data() + at), int(n));
      if (whole > 0) n = size_t(whole);
    }
    screenWrite(text.data() + at, int(n));
    at += n;
  }
  videoEndOfWrite();
}

uint8_t readKey() {
  if (pendingScanCode != 0) {
    uint8_t scan = pendingScanCode;
    pendingScanCode = 0;
    return scan;
  }
  uint8_t character, scan;
  keyboardReadKey(character, scan);
  if (character == 0) pendingScanCode = scan;
  return character;
}

bool keyPressed() { return pendingScanCode != 0 || keyboardKeyWaiting(); }

bool localKeyboardPresent() { return keyboardPresent(); }

bool scanCodeWaiting() { return pendingScanCode != 0; }
