#pragma once
// What the decoders share: the sinks that take runs, and the copy of a match
// into a linear buffer with room past its end.
#include <cstdint>
#include <cstring>
#include <type_traits>

// A sink that declares `static constexpr bool takesRuns = true` is handed all
// of a member's bytes through span, a run at a time, instead of a call a symbol.
template <typename Sink, typename = void>
inline constexpr bool takesRuns = false;
template <typename Sink>
inline constexpr bool takesRuns<Sink, std::void_t<decltype(Sink::takesRuns)>> = Sink::takesRuns;

// Writes the `length` bytes that start `offset` (1 or more) bytes before `to`,
// as a byte-by-byte copy would (a match may overlap the bytes it produces), in
// 16-byte stores that may write up to 15 bytes past the match.
inline void copyBehind(uint8_t* to, uint32_t offset, uint32_t length) {
  const uint8_t* from = to - offset;
  uint8_t* const end = to + length;
  if (offset >= 16) {
    do {
      uint8_t piece[16];
      std::memcpy(piece, from, 16);
      std::memcpy(to, piece, 16);
      from += 16;
      to += 16;
    } while (to < end);
    return;
  }
  if (offset >= 8) {
    do {
      uint8_t piece[8];
      std::memcpy(piece, from, 8);
      std::memcpy(to, piece, 8);
      from += 8;
      to += 8;
    } while (to < end);
    return;
  }
  if (offset == 1) {
    uint8_t piece[16];
    std::memset(piece, to[-1], 16);
    do {
      std::memcpy(to, piece, 16);
      to += 16;
    } while (to < end);
    return;
  }
  // 2 to 7: the first `offset` bytes over and over, a whole number of periods
  // that reaches 8 bytes or more, then 8-byte pieces from that far behind.
  uint32_t behind = offset;
  while (behind < 8) behind += offset;
  for (uint32_t k = 0; k < behind; ++k) to[k] = from[k];
  to += behind;
  from = to - behind;
  while (to < end) {
    uint8_t piece[8];
    std::memcpy(piece, from, 8);
    std::memcpy(to, piece, 8);
    from += 8;
    to += 8;
  }
}

