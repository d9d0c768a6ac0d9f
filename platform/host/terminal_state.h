#pragma once
// What the terminal's files share, private to them (terminal.h is their
// interface). Each group names the file that owns it, and who else sets what.
// All of it is the foreground's but the atomics: the writer thread reads
// handedOffCount and writerPieceNow too, and clears handedOffCount; the stop and
// continue handlers set heldByShell. Signal handlers (a way out, a stop) read the
// drawing's state while drawerBusy says whether it is whole.
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/video.h"

namespace terminal {

// terminal_session.cpp: set at the start.
extern bool active;  // also cleared by terminal_writer.cpp when a write fails
extern bool utf8;
extern bool inputOpen;  // also cleared by terminal_input.cpp when the local side is gone
extern int terminalRows;
extern int terminalColumns;
// Smaller than the screen the program draws (80 by 24): one line says so in
// place of the screen, which is drawn again once the terminal is large enough.
constexpr int smallestColumns = 80;
constexpr int smallestRows = 24;
inline bool terminalTooSmall() { return terminalColumns < smallestColumns || terminalRows < smallestRows; }
// The shell has the terminal (stopped, or gone on in the background); set and
// cleared by the stop and continue handlers, read by the program between them.
extern std::atomic<bool> heldByShell;

// terminal_drawing.cpp: the gathered output and what the terminal shows. The
// gathered bytes are emptied by terminal_writer.cpp's hand-off and at a way out;
// terminal_session.cpp sets what is shown when it clears the screen.
extern char out[32768];
extern size_t outCount;
// The gathered bytes up to the last completed write of the program's: what a way
// out still sends, as it would have been shown.
extern size_t drawnCount;
// When the oldest unsent draw was made; 0 while nothing waits.
extern int64_t batchStart;
extern int shownRow;  // where the terminal's cursor stands; -1 unknown
extern int shownColumn;
extern int shownAttribute;
// Output was dropped (set by terminal_writer.cpp): the screen is drawn anew once
// the writer is free.
extern bool redrawOwed;
// In the drawer (the gathered bytes or what changed are being touched): a way out
// then sends what was made, and makes nothing itself.
extern volatile sig_atomic_t drawerBusy;
struct DrawerBusy {
  DrawerBusy() { drawerBusy = drawerBusy + 1; }
  ~DrawerBusy() { drawerBusy = drawerBusy - 1; }
};
// A way out makes the last batch in what room is left: nothing is handed off then.
extern bool clipOut;
extern const VideoDrawer terminalDrawer;

int64_t readClock();
void forgetChanges();
void flushIfOld(int64_t now);
void put(const char* text, size_t n);
void put(const char* text);
void moveTo(int row, int column);
void makeBatch();
void flushOut();
void redraw();

// terminal_writer.cpp: the writer thread and the writes to the terminal.
int64_t monotonicNanoseconds();
// The batch the writer thread sends has this size until it is sent (0: the
// writer is free); the writer clears it, the foreground sets it only while it is 0.
extern std::atomic<size_t> handedOffCount;
// How much one write of the writer's may take; set by terminal_session.cpp at the start.
constexpr size_t writerPiece = 512;
constexpr size_t streamingPiece = 4096;
extern std::atomic<size_t> writerPieceNow;
void startWriter();
void noticeWriterFailure();
void sendOut();
bool awaitWriter(int64_t deadline);
void writeUntil(const char* data, size_t count, int64_t deadline);

}  // namespace terminal
