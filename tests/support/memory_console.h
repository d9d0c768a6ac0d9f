#pragma once
// Test support for the rooms below the caller: the in-memory platform with a
// fresh screen, the console started, all call state back to its start values.
// The clock stands at 10:00:00.
#include <string>

void startMemoryConsole(int rows = 25);

// Row of the in-memory screen (counted from 1), trailing blanks removed.
std::string screenRow(int row);
// All rows joined with '\n', trailing blanks and trailing empty rows removed.
std::string screenText();
