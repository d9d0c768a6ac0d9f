#pragma once
// The real terminal behind the video grid and the local keyboard (host only).
// Every function here does nothing while no terminal is in use.
#include <cstdint>

// Takes over standard input and output when both are terminals: raw mode, no
// autowrap, screen cleared. Returns the terminal's row count, or 0 when there is
// no terminal.
int terminalStart();
bool terminalActive();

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
