/*
 * Holds the call's shared variables with their start values and converts between numbers and short
 * texts. The narrower readers keep the low 16 bits of digitsValue, and the narrower writers widen
 * their value for longText, so each direction has a single set of digit rules. The start values
 * stand both in the definitions and in resetCallState and must be changed together.
 */
#include "util/util.h"

#include "util/call_state.h"

std::atomic<bool> callEnded{false};
std::atomic<int16_t> pageLineCount{1};
int16_t pageLength = 22;
int16_t linesAllowed = 500;
int16_t timeLimitMinutes = 10;
bool nobodyToServe = false;

void resetCallState() {
  callEnded = false;
  pageLineCount = 1;
  pageLength = 22;
  linesAllowed = 500;
  timeLimitMinutes = 10;
  nobodyToServe = false;
}

int32_t digitsValue(std::string_view text) {
  if (text.size() > 128) text = text.substr(0, 128);
  int64_t value = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    value = value * 10 + (c - '0');
    if (value > 2147483647) return 0;  // stays over the limit whatever follows
  }
  return any ? int32_t(value) : 0;
}

// "70000" gives 4464 (70000 - 65536), and "40000" gives -25536.
int16_t digitsInt(std::string_view text) { return int16_t(uint16_t(uint32_t(digitsValue(text)) & 0xFFFF)); }

uint16_t digitsWord(std::string_view text) { return uint16_t(uint32_t(digitsValue(text)) & 0xFFFF); }

ShortString<8> longText(int32_t value) {
  char digits[12];
  int n = 0;
  // Widened before the sign is turned, since -2147483648 has no positive counterpart in 32 bits.
  int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  ShortString<8> result;
  // The sign takes one of the eight places: -12345678 comes out as "-1234567".
  if (negative) result.append('-');
  while (n > 0) result.append(digits[--n]);
  return result;
}

ShortString<8> intText(int16_t value) { return longText(value); }

ShortString<8> wordText(uint16_t value) { return longText(value); }

void makeNameSafe(char* chars, int length) {
  for (int i = 0; i < length; ++i)
    if (isControlCode(uint8_t(chars[i]))) chars[i] = '?';
}

void upperCase(char* chars, int length) {
  for (int i = 0; i < length; ++i)
    if (chars[i] >= 'a' && chars[i] <= 'z') chars[i] = char(chars[i] - 32);
}

ShortString<80> padRight(std::string_view text, int16_t width) {
  if (text.size() > 80) text = text.substr(0, 80);
  if (width > 80) width = 80;
  ShortString<80> result;
  if (width <= 0) return result;
  result = text.substr(0, size_t(width) < text.size() ? size_t(width) : text.size());
  while (result.size() < width) result.append(' ');
  return result;
}

ShortString<80> padLeft(std::string_view text, int16_t width) {
  if (text.size() > 80) text = text.substr(0, 80);
  if (width > 80) width = 80;
  ShortString<80> result;
  // "123" in width 5 gets two blanks in front; a text as wide as the width gets none.
  for (int i = int(text.size()); i < width; ++i) result.append(' ');
  result.append(text);
  return result;
}
