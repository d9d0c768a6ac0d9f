// The display as a grid of cells. Host and fake share it; the host terminal is
// told of every change and draws it at the end of each write.
#include <cstring>

#include "platform/host/terminal.h"
#include "platform/video.h"

namespace {
VideoCell grid[videoMaxRows][videoColumns];
int rows = 25;
int cursorRow = 0;
int cursorColumn = 0;

int clampRow(int row) { return row < 0 ? 0 : row >= rows ? rows - 1 : row; }
int clampColumn(int column) { return column < 0 ? 0 : column >= videoColumns ? videoColumns - 1 : column; }
}  // namespace

void videoReset(int rowCount) {
  rows = rowCount < 1 ? 1 : rowCount > videoMaxRows ? videoMaxRows : rowCount;
  for (auto& row : grid)
    for (auto& cell : row) cell = {' ', 7};
  cursorRow = 0;
  cursorColumn = 0;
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
  grid[cursorRow][cursorColumn] = {character, attribute};
  terminalCellChanged(cursorRow, cursorColumn, character, attribute);
}

void videoScrollUp(int topRow, int bottomRow, uint8_t fillAttribute) {
  topRow = clampRow(topRow);
  bottomRow = clampRow(bottomRow);
  if (topRow > bottomRow) return;
  if (bottomRow > topRow)
    std::memmove(&grid[topRow], &grid[topRow + 1], sizeof(grid[0]) * size_t(bottomRow - topRow));
  for (auto& cell : grid[bottomRow]) cell = {' ', fillAttribute};
  terminalScrolled(topRow, bottomRow, fillAttribute);
}

void videoEndOfWrite() { terminalDraw(cursorRow, cursorColumn); }

VideoCell videoCellAt(int row, int column) {
  if (row < 0 || row >= rows || column < 0 || column >= videoColumns) return {' ', 7};
  return grid[row][column];
}

void videoRowText(int row, char out[videoColumns + 1]) {
  for (int c = 0; c < videoColumns; ++c) out[c] = char(videoCellAt(row, c).character);
  out[videoColumns] = 0;
}
