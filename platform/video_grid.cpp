// The display as a grid of cells. It runs with no drawer at all; the host's
// terminal registers one, is told of every change and draws it at the end of
// each write.
#include <cstring>

#include "platform/machine.h"
#include "platform/video.h"

namespace {
// Rows are reached through rowIndex, so that a scroll moves row numbers, not cells.
// Characters and attributes apart, so that a run of text is two block copies.
uint8_t gridCharacters[videoMaxRows][videoColumns];
uint8_t gridAttributes[videoMaxRows][videoColumns];
TextPage gridPages[videoMaxRows][videoColumns];
int rowIndex[videoMaxRows];
int rows = 25;
int cursorRow = 0;
int cursorColumn = 0;
const VideoDrawer* drawer = nullptr;

int clampRow(int row) { return row < 0 ? 0 : row >= rows ? rows - 1 : row; }
int clampColumn(int column) { return column < 0 ? 0 : column >= videoColumns ? videoColumns - 1 : column; }
}  // namespace

void videoSetDrawer(const VideoDrawer* chosen) { drawer = chosen; }

void videoReset(int rowCount) {
  rows = rowCount < 1 ? 1 : rowCount > videoMaxRows ? videoMaxRows : rowCount;
  std::memset(gridCharacters, ' ', sizeof gridCharacters);
  std::memset(gridAttributes, 7, sizeof gridAttributes);
  std::memset(gridPages, 0, sizeof gridPages);
  for (int r = 0; r < videoMaxRows; ++r) rowIndex[r] = r;
  cursorRow = 0;
  cursorColumn = 0;
}

// The rows kept hold their cells; rows that come into view are blank.
void videoResize(int rowCount) {
  int wanted = rowCount < 1 ? 1 : rowCount > videoMaxRows ? videoMaxRows : rowCount;
  for (int r = rows; r < wanted; ++r) {
    std::memset(gridCharacters[rowIndex[r]], ' ', videoColumns);
    std::memset(gridAttributes[rowIndex[r]], 7, videoColumns);
    std::memset(gridPages[rowIndex[r]], 0, sizeof gridPages[0]);
  }
  rows = wanted;
  cursorRow = clampRow(cursorRow);
}

int videoRows() { return rows; }

void videoSetCursor(int row, int column) {
  cursorRow = clampRow(row);
  cursorColumn = clampColumn(column);
}

void videoGetCursor(int& row, int& column) {
  row = cursorRow;
  column = cursorColumn;
}

void videoWriteCell(uint8_t character, uint8_t attribute) {
  gridCharacters[rowIndex[cursorRow]][cursorColumn] = character;
  gridAttributes[rowIndex[cursorRow]][cursorColumn] = attribute;
  gridPages[rowIndex[cursorRow]][cursorColumn] = textPage;
  if (drawer) drawer->cellChanged(cursorRow, cursorColumn, character, attribute);
}

void videoWriteRun(const uint8_t* characters, int count, uint8_t attribute) {
  if (count > videoColumns - cursorColumn) count = videoColumns - cursorColumn;
  if (count <= 0) return;
  std::memcpy(&gridCharacters[rowIndex[cursorRow]][cursorColumn], characters, size_t(count));
  std::memset(&gridAttributes[rowIndex[cursorRow]][cursorColumn], attribute, size_t(count));
  std::memset(&gridPages[rowIndex[cursorRow]][cursorColumn], int(textPage), size_t(count));
  if (drawer) drawer->cellsChanged(cursorRow, cursorColumn, characters, count, attribute);
}

void videoScrollUp(int topRow, int bottomRow, uint8_t fillAttribute) {
  topRow = clampRow(topRow);
  bottomRow = clampRow(bottomRow);
  if (topRow > bottomRow) return;
  int freed = rowIndex[topRow];
  if (bottomRow > topRow)
    std::memmove(&rowIndex[topRow], &rowIndex[topRow + 1], sizeof(rowIndex[0]) * size_t(bottomRow - topRow));
  rowIndex[bottomRow] = freed;
  std::memset(gridCharacters[freed], ' ', videoColumns);
  std::memset(gridAttributes[freed], fillAttribute, videoColumns);
  std::memset(gridPages[freed], 0, sizeof gridPages[0]);
  if (drawer) drawer->scrolled(topRow, bottomRow, fillAttribute);
}

void videoEndOfWrite() {
  if (drawer) drawer->draw(cursorRow, cursorColumn);
}

VideoCell videoCellAt(int row, int column) {
  if (row < 0 || row >= rows || column < 0 || column >= videoColumns) return {' ', 7};
  return {gridCharacters[rowIndex[row]][column], gridAttributes[rowIndex[row]][column], gridPages[rowIndex[row]][column]};
}
