#pragma once
// The real terminal behind the video grid and the local keyboard (host only).
// Every function here does nothing while no terminal is in use.
#include <cstdint>

// Takes over standard input and output when both are terminals: raw mode, no
// autowrap, screen cleared. Returns the terminal's row count, or 0 when there is
// no terminal. keepPcRows: the grid keeps 25 rows whatever the terminal's size.
int terminalStart(bool keepPcRows);
bool terminalActive();
// The grid's rows for the terminal as it is: its own count, but never fewer than
// the 25 that the status line needs (25 without a terminal or with keepPcRows).
int terminalGridRows();

// The terminal's size changed (SIGWINCH). Async-signal-safe; the grid is drawn
// again at the new size at the next write, key poll or idle wait.
void terminalNoteResize();
// Redraws now if a resize was noted.
void terminalNoticeResize();

void terminalCellChanged(int row, int column, uint8_t character, uint8_t attribute);
void terminalCellsChanged(int row, int column, const uint8_t* characters, int count, uint8_t attribute);
void terminalScrolled(int topRow, int bottomRow, uint8_t fillAttribute);
// Sends everything gathered since the last draw, leaving the cursor at the grid's.
void terminalDraw(int cursorRow, int cursorColumn);
void terminalBell();

// Parsed local keys.
bool terminalKeyWaiting();
void terminalReadKey(uint8_t& character, uint8_t& scanCode);
// Bytes as the terminal sends them; complete: no more bytes follow soon, so a
// lone escape or a cut sequence is taken as typed. (Reading uses it; so do tests.)
void terminalFeedInput(const uint8_t* bytes, int count, bool complete);

// The descriptor that idle waits watch for local keys, or -1.
int terminalInputDescriptor();

// Internal to the grid: a new, blank grid of the given rows.
void videoReset(int rowCount);
// Internal to the grid: the grid at another height, its cells kept.
void videoResize(int rowCount);
