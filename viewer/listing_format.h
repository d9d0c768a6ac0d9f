#pragma once
// The date and time columns of the member listing.
#include <cstdint>

#include "util/short_string.h"

// "mm-dd-yy" of a DOS packed date; "hh:mm:ss" of a DOS packed time. Values that
// are no valid date or time are shown as they are, two digits each.
ShortString<8> formatDate(uint16_t fileDate);
ShortString<8> formatTime(uint16_t fileTime);
// The number 0-99 as two digits at the position (counted from 1) and the next.
void putTwoDigits(int number, char* text, int position);
