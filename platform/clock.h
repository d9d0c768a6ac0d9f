#pragma once
// Clock: the time of day (hours and minutes) and the BIOS tick count (ticks of
// about 55 ms since local midnight). The fake is a manual clock that tests move.
#include <cstdint>

void timeOfDay(int& hours, int& minutes);
uint32_t biosTickCount();

// Manual clock (fake only): milliseconds since midnight.
void fakeClockSet(int hours, int minutes, int seconds = 0);
void fakeClockAdvance(uint32_t milliseconds);
uint32_t fakeClockMilliseconds();
