#pragma once
// The real terminal behind the video grid and the local keyboard. Every
// function here does nothing while no terminal is in use.
#include <cstdint>

// Takes over standard input and output when both are terminals: raw mode, no
// autowrap, screen cleared, and the grid's drawer registered. Returns the
// terminal's row count, or 0 when there is no terminal. keepPcRows: the grid
// keeps 25 rows whatever the terminal's size.
int terminalStart(bool keepPcRows);
bool terminalActive();
// The caller's line is on standard input or output (COMDEVICE=fd:0 or fd:1):
// the terminal is never taken over and the bell stays silent, so that nothing
// of the console reaches the caller. Before terminalStart.
void terminalLeaveStandardIoToCaller();
// The grid's rows for the terminal as it is: its own count, but never fewer than
// the 25 that the status line needs (25 without a terminal or with keepPcRows).
int terminalGridRows();

// The terminal's size changed (SIGWINCH). Async-signal-safe; the grid is drawn
// again at the new size at the next write, key poll or idle wait.
void terminalNoteResize();
// Redraws now if a resize was noted.
void terminalNoticeResize();

// Byte 7: through the terminal's output while it is in use, else to the real
// standard output.
void terminalBell();

// Sends the batch of drawn output now; the platform does so before it waits.
void terminalFlush();

// Local keys (platform/host/terminal_keys.h parses them).
bool terminalKeyWaiting();
void terminalReadKey(uint8_t& character, uint8_t& scanCode);
// The next terminalKeyWaiting reads the terminal whatever the time since the last.
void terminalLookForKeysNow();

// The descriptor that idle waits watch for local keys, or -1.
int terminalInputDescriptor();
// An idle wait found the local side closed: it is not watched again (it would
// wake every wait at once); the next look for keys finds it gone.
void terminalInputHungUp();
