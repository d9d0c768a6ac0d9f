#pragma once
// What the host line does to the caller's bytes between the descriptor and the
// UART model, chosen when the line opens: telnet (COMPROTOCOL; on by default on
// a socket), a lone LF as Enter (socket lines), and UTF-8 for a caller whose
// terminal speaks it (COMCHARSET=utf-8, or COMCHARSET=auto and the terminal says
// so when asked). A line with none of them moves bytes as they are, but for
// 7Fh on its way out (lineShowDeletes).
//
// One caller at a time: the line's thread or the handler, whichever holds the
// line's sending token (and the close, once the thread has stopped).
// lineFilteredWaiting alone may be asked by anyone.
#include <cstdint>

// The line is a socket, or something else (a tty or pseudo-terminal). Reads
// COMPROTOCOL and COMCHARSET; a telnet line queues its greeting.
void lineFiltersStart(bool socket);
// Output goes through the filters (telnet or UTF-8): the direct write is not used.
bool lineFiltersOnOutput();

// Input, in place: returns the caller's keys left at the front of bytes. Telnet
// answers are queued for output. bytes has room for lineFilterInputHeld() more
// than count: bytes held back as the possible start of the terminal's answer
// come out in front once they prove to be keys.
int lineFilterInput(uint8_t* bytes, int count);
int lineFilterInputHeld();

// COMCHARSET=auto: the question goes out after the telnet greeting, and the
// program's text is not taken (lineOutputHeld) until the terminal answers or
// the wait is up. lineFiltersWaitMs answers how long until lineFiltersTimeUp
// must be called (0: now), or -1 when nothing waits; lineFiltersTimeUp settles
// an unanswered question as unset, and once the answer is no longer looked
// for, gives back the bytes held meanwhile as keys (to keys, room for
// lineFilterHeldMost).
// Times are monotonicMilliseconds's (platform/host/waits.h).
bool lineOutputHeld();
int lineFiltersWaitMs(long nowMs);
int lineFiltersTimeUp(long nowMs, uint8_t* keys);
// The line closes before the answer: served as unset from here.
void lineFiltersSettle();
constexpr int lineFilterHeldMost = 16;

// Output bytes waiting in the filter: answers, the greeting, converted text that
// the descriptor has not taken yet.
int lineFilteredWaiting();
// Converts what it has room for from bytes[0..count) and writes what waits to fd,
// at most limit bytes. Answers the input bytes taken (0 when the filter is full and fd took nothing),
// or -1 when the write failed (errno as the write left it; EAGAIN is not a
// failure: it answers what was taken).
int lineSendFiltered(int fd, const uint8_t* bytes, int count, int limit);
// The line is gone: what waits is dropped.
void lineFiltersDrop();
// A line without filters: a member's 7Fh (DEL to the caller's terminal, which
// would drop it) becomes "?", in place.
void lineShowDeletes(uint8_t* bytes, int count);
