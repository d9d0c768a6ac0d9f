#pragma once
// Test support: every test of the call starts from the program's start values on
// the fake platform (grid screen, scripted keyboard, manual clock).
#include <string>

// Fake platform, fresh screen, start-up of the console and caller I/O, all call
// state back to its start values. The clock stands at 10:00:00.
void startFakeCall(int rows = 25);

// Row of the fake screen (counted from 1), trailing blanks removed.
std::string screenRow(int row);
// All rows joined with '\n', trailing blanks and trailing empty rows removed.
std::string screenText();
