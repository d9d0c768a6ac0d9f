#pragma once
// Clock: the time of day (hours and minutes) and the BIOS tick count (ticks of
// about 55 ms since local midnight).
#include <cstdint>

void timeOfDay(int& hours, int& minutes);
uint32_t biosTickCount();
