#pragma once
// Fixed-capacity texts of 8-bit characters. Every text variable of the program
// has a capacity, and assigning a longer text cuts it without a message; no text
// ever allocates.
#include <cstdint>
#include <cstring>
#include <string_view>

// Host paths are held whole: the longest the system accepts (Linux PATH_MAX, its
// terminating zero included, so one more character is already refused there).
constexpr int pathCapacity = 4096;

// Texts hold at most 255 characters; only a path, or a line that shows one, more.
template <int Capacity>
struct ShortString {
  static_assert(Capacity >= 1 && Capacity <= pathCapacity + 256);

  uint16_t length = 0;
  char chars[Capacity] = {};

  ShortString() = default;
  ShortString(std::string_view text) { assign(text); }
  ShortString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  void assign(std::string_view text) {
    size_t n = text.size() < size_t(Capacity) ? text.size() : size_t(Capacity);
    for (size_t i = 0; i < n; ++i) chars[i] = text[i];
    length = uint16_t(n);
  }
  void append(char c) {
    if (length < Capacity) chars[length++] = c;
  }
  void append(std::string_view text) {
    for (char c : text) {
      if (length >= Capacity) break;
      chars[length++] = c;
    }
  }
  void clear() { length = 0; }
  void truncate(int n) {
    if (n < 0) n = 0;
    if (n < length) length = uint16_t(n);
  }
  // Removes the first n characters.
  void dropFront(int n) {
    if (n <= 0) return;
    if (n >= length) {
      length = 0;
      return;
    }
    std::memmove(chars, chars + n, length - n);
    length = uint16_t(length - n);
  }
  bool empty() const { return length == 0; }
  bool full() const { return length >= Capacity; }
  int size() const { return length; }
  static constexpr int capacity() { return Capacity; }
  // Character at a position counted from 1; positions past the end read 0.
  uint8_t at(int position) const {
    return position >= 1 && position <= length && position <= Capacity ? uint8_t(chars[position - 1]) : 0;
  }
  std::string_view view() const { return {chars, length}; }
  operator std::string_view() const { return view(); }
  bool operator==(std::string_view other) const { return view() == other; }
};

using Text255 = ShortString<255>;
using PathText = ShortString<pathCapacity>;
