// The screen text driver. Everything the program writes to its standard output
// is shown here, inside a window of rows 1 to windowBottom, so that the rows below
// it (the status label) never scroll. The cursor is the display's own.
#include "console/console.h"

#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {
int rowCount = 25;
int bottomRow = 25;
uint8_t attribute = normalAttribute;
uint8_t pendingScanCode = 0;

// The standard output stream's buffer; a full buffer and the end of every write
// pass it to screenWrite.
char streamBuffer[128];
int streamCount = 0;

void screenWrite() {
  if (streamCount == 0) return;
  int row, column;
  videoGetCursor(row, column);
  ++row;  // the video counts from 0
  ++column;
  for (int i = 0; i < streamCount; ++i) {
    uint8_t c = uint8_t(streamBuffer[i]);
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
      default:
        videoWriteCell(c, attribute);
        if (column >= 80) {
          column = 1;
          if (row >= bottomRow) scrollWindowUp();
          else ++row;
        } else {
          ++column;
        }
    }
    videoSetCursor(row - 1, column - 1);
  }
  streamCount = 0;
}
}  // namespace

void screenInit() {
  rowCount = videoRows();
  resetWindow();
  streamCount = 0;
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
  for (char c : text) {
    streamBuffer[streamCount++] = c;
    if (streamCount == int(sizeof streamBuffer)) screenWrite();
  }
  screenWrite();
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
