#pragma once
// Clock: the time of day (hours and minutes) and the BIOS tick count (ticks of
// about 55 ms since local midnight).
#include <cstdint>

void timeOfDay(int& hours, int& minutes);
uint32_t biosTickCount();
// Time until just past the next minute of the day begins: how long a wait may
// sleep before a time limit counted in minutes must be looked at again.
int millisecondsToNextMinute();
