#pragma once
// Text and number utilities: digits-only number reading, decimal texts,
// upper-casing and filling texts with blanks to column widths. No errors; the
// call's shared state is in util/call_state.h.
#include <cstdint>
#include <string_view>

#include "util/short_string.h"

// Decimal value of the digits of the text (first 128 characters), every other
// character dropped; 0 when there are none or the value passes 2147483647.
int32_t digitsValue(std::string_view text);
int16_t digitsInt(std::string_view text);   // low 16 bits, signed
uint16_t digitsWord(std::string_view text); // low 16 bits, unsigned

// Plain decimal texts, at most 8 characters (a longer one keeps its first 8).
ShortString<8> intText(int16_t value);
ShortString<8> longText(int32_t value);
ShortString<8> wordText(uint16_t value);

// a..z become A..Z; every other code stays.
void upperCase(char* chars, int length);
template <int N>
void upperCase(ShortString<N>& text) {
  upperCase(text.chars, text.length);
}

// A name as it may be shown: every control code (0 to 31, and 127) becomes "?",
// so that a name from an archive or a command line never drives a terminal on
// either side (no clear screen, bell or backspace). The one place that does it.
void makeNameSafe(char* chars, int length);
template <int N>
void makeNameSafe(ShortString<N>& text) {
  makeNameSafe(text.chars, text.length);
}
inline bool isControlCode(uint8_t c) { return c < 32 || c == 127; }

// Exactly max(0, min(width, 80)) characters: the text filled with blanks or cut.
ShortString<80> padRight(std::string_view text, int16_t width);
// Right-aligned in the width (at most 80), never cut.
ShortString<80> padLeft(std::string_view text, int16_t width);
