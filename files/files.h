#pragma once
// File access: the only way the program touches files, read only. Opening retries
// as RETRY_COUNT says; every failed open, read or seek is reported in one line on
// the local screen, followed by a pause of about three seconds, and gives -1.
// Failures are DOS error numbers: 2 file not found, 3 path not found, 5 access denied.
#include <cstdint>
#include <string_view>

// Handle, or -1. Mode 0 is read (the only mode the program uses).
int16_t openFile(std::string_view name, uint8_t mode);
// Bytes read (0 at the end of the file), or -1 after a reported failure.
int16_t readFile(int16_t handle, void* buffer, uint16_t count);
// Origin 0 from the start, 1 from the current position, 2 from the end.
void seekFile(int16_t handle, int64_t offset, uint8_t origin);
// Right after a successful seek: the new position from the start of the file.
int64_t filePosition();
void closeFile(int16_t handle);
// Opens, closes and failed calls so far, of any file: while it stays the same,
// what was read of an open file is still what it holds.
uint32_t fileChanges();
// True when the name (wildcards ? and * allowed in its last part) is found.
bool fileExists(std::string_view name);

// The number of open attempts that a RETRY_COUNT value gives: leading blanks, an
// optional sign, then decimal digits or "$" and up to eight hex digits; anything
// else (a trailing blank too) or a decimal value past 2147483647 reads as 0. The
// low 16 bits count, and 0 means 5. openFile reads the variable at every call.
int16_t retryCountFrom(std::string_view value);
