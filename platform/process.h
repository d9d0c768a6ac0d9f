#pragma once
// The process: choosing host or fake services at start-up, the program's end,
// fatal errors, the bell on the real standard output, and memory figures.
#include <cstdint>

// The real terminal (when standard input and output are terminals; otherwise the
// screen lives in memory and there are no local keys), clock and files.
void platformStartHost();
// Grid screen, scripted keyboard, manual clock: for tests.
void platformStartFake(int rows = 25);
bool platformIsFake();

// Run at every way out (normal end, fatal error, every signal that ends the
// program), newest first, once each. Hooks must be safe to run from a signal
// handler. Running them holds every signal until the program has ended.
using RestoreHook = void (*)();
void platformAddRestoreHook(RestoreHook hook);
void platformRunRestoreHooks();

[[noreturn]] void platformExit(int code);
// One line on standard error, everything restored, non-zero exit.
[[noreturn]] void platformFatal(const char* message);

// Byte 7 to the real standard output.
void soundBell();

// Free stack below the caller's frame and free dynamic memory, in bytes.
uint32_t freeStackBytes();
int32_t freeHeapBytes();
