#pragma once
// Text video: a grid of 80 columns by videoRows() rows of cells (character and
// PC attribute) with one cursor. Rows and columns are counted from 0 here, as the
// video BIOS counts them. The grid tells a registered drawer what changed (the
// host's terminal); with none it is the grid alone.
#include <cstdint>

#include "platform/code_pages.h"

constexpr int videoColumns = 80;
constexpr int videoMaxRows = 200;

// A cell keeps the code page it was written in (textPage at the write): a
// Shift_JIS pair is two cells, lead and trail, that show one double-width
// character, as DOS/V's text screen had them; a UTF-8 character is as many
// cells as it has bytes.
struct VideoCell {
  uint8_t character;
  uint8_t attribute;
  TextPage page = TextPage::cp437;
};

int videoRows();
void videoSetCursor(int row, int column);
void videoGetCursor(int& row, int& column);
// Writes one cell at the cursor, in textPage; the cursor does not move.
void videoWriteCell(uint8_t character, uint8_t attribute);
// Writes count cells from the cursor on along its row (the caller keeps them
// within the row), in textPage; the cursor does not move.
void videoWriteRun(const uint8_t* characters, int count, uint8_t attribute);
// Rows top..bottom (columns 0-79) move up one; the bottom row becomes blank in the attribute.
void videoScrollUp(int topRow, int bottomRow, uint8_t fillAttribute);
// The end of one write: the host draws what changed since the last one.
void videoEndOfWrite();
// The grid at another height, its cells kept (the rows that come into view are
// blank); the cursor stays on the grid.
void videoResize(int rowCount);

// What a cell holds now.
VideoCell videoCellAt(int row, int column);

// The drawer: told of every change, in grid rows and columns, and asked to draw
// what it gathered at the end of each write. Registered at start by whoever
// shows the grid; null for none.
struct VideoDrawer {
  void (*cellChanged)(int row, int column, uint8_t character, uint8_t attribute);
  void (*cellsChanged)(int row, int column, const uint8_t* characters, int count, uint8_t attribute);
  void (*scrolled)(int topRow, int bottomRow, uint8_t fillAttribute);
  void (*draw)(int cursorRow, int cursorColumn);
};
void videoSetDrawer(const VideoDrawer* drawer);
