#pragma once
// The in-memory platform: the video grid with no drawer, scripted keys, a manual
// clock, idle waits that move the clock instead of sleeping, a counted bell, and
// faults to inject into the file calls. Tests and lzhcat run on it; the real
// modules run over it unchanged. Files are the host's own.
#include <cstdint>

// Fresh grid of the given rows, a keyboard with no keys, the clock at 10:00:00, no idle hook, no
// faults, and the scripted line for the UART.
void platformStartMemory(int rows = 25);

// Manual clock: milliseconds since midnight.
void memoryClockSet(int hours, int minutes, int seconds = 0);
void memoryClockAdvance(uint32_t milliseconds);
uint32_t memoryClockMilliseconds();

// Called at every read of the clock, before it answers (not again from inside):
// tests make time pass, or keys and the line's events come, while the program
// runs without waiting. Cleared by platformStartMemory.
using MemoryClockHook = void (*)();
void memoryClockSetReadHook(MemoryClockHook hook);

// Scripted keys.
void memoryKeyboardPush(uint8_t character, uint8_t scanCode = 0);
void memoryKeyboardPushText(const char* text);
void memoryKeyboardClear();
// No keyboard at all (a host without a terminal); a fresh start has one.
void memoryKeyboardSetPresent(bool present);

// Called at every idleWait instead of waiting (tests script keys or move the
// clock from here). The clock then advances by the wait's time, or by 10 ms when
// the hook did what wakes a wait (pushed a key, moved the scripted line).
using MemoryIdleHook = void (*)();
void memoryIdleSetHook(MemoryIdleHook hook);
int memoryIdleWaitCount();

int memoryBells();

// The text of one row (80 characters) as the grid holds it.
void memoryRowText(int row, char* out);

// File faults: after `skip` further calls of the function (dosOpenFunction,
// dosReadFunction, dosSeekFunction, dosCloseFunction) have gone through, the next
// `count` calls fail with the error code without reaching the host.
// dosClearFaults() removes every pending fault.
void dosInjectFault(uint8_t function, uint16_t error, int skip = 0, int count = 1);
void dosClearFaults();
// Counts the calls of each function from here on, faulted or not, so that
// tests can see how often a file is read.
void dosCountCalls();
int dosCallCount(uint8_t function);
