#pragma once
// Test support: every test of the call starts from the program's start values on
// the in-memory platform (grid screen, scripted keyboard, manual clock).
#include "tests/support/memory_console.h"

// In-memory platform, fresh screen, start-up of the console and caller I/O, all
// call state back to its start values. The clock stands at 10:00:00.
void startFakeCall(int rows = 25);

// The same, with the serial driver back at program start and the scripted line
// powered on (tests/serial/serial_fixture.h), before the call's I/O starts.
void startCallOnLine();
