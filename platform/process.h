#pragma once
// The process: the start of the platform's services, the program's end, fatal
// errors, the bell, and memory figures.
#include <cstdint>

// The real terminal (when standard input and output are terminals; otherwise the
// screen lives in memory and there are no local keys), clock, files and serial
// device. The in-memory platform has its own start (platform/memory/memory.h).
void platformStartHost();

// Run at every way out (normal end, fatal error, every signal that ends the
// program), newest first, once each. Hooks must be safe to run from a signal
// handler. Running them holds every signal until the program has ended.
using RestoreHook = void (*)();
void platformAddRestoreHook(RestoreHook hook);
void platformRunRestoreHooks();

// One line for standard error at the program's end, after the restore, so that
// the local screen stays as the program left it: why the caller's port was given
// up. The first line noted is kept; the text is cut to 8191 characters.
void platformNoteAtEnd(const char* line);
// Adds to the end of the line noted (what followed from it), or notes the text
// when there is none.
void platformAddToEndNote(const char* text);
// More lines for the end, written after that one in the order added (the first
// four; each cut to 4199 characters): what an archive held that LZHMETHODS=all
// would show. Past the fourth they are counted, and the end writes `more` (a
// literal) with that count in place of its %d.
void platformAddEndNote(const char* line, const char* more = nullptr);
// The line that counts the added lines past the fourth, empty when none.
const char* platformMoreEndNote();
// The line noted, empty when none; the added line of that index, empty when none;
// platformForgetEndNote starts afresh (tests).
const char* platformEndNote();
const char* platformAddedEndNote(int index);
void platformForgetEndNote();
// The added lines are dropped (and their count): the line noted says all.
void platformForgetAddedEndNotes();

[[noreturn]] void platformExit(int code);
// One line on standard error, everything restored, non-zero exit.
[[noreturn]] void platformFatal(const char* message);

// The bell: byte 7 to the real standard output on the host.
void soundBell();

// Free stack below the caller's frame and free dynamic memory, in bytes.
uint32_t freeStackBytes();
int32_t freeHeapBytes();
