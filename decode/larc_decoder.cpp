// The LArc and PMarc methods: the buffer, the -lz5- window's starting pattern,
// and which method texts they are (the decoding loops are in larc_decoder.h).
#include "decode/larc_decoder.h"

#include <array>

namespace larc {

namespace {

// The ring as it stands at the start, by position: thirteen of each byte value,
// the values rising and falling, zeros, spaces and zeros.
constexpr std::array<uint8_t, lz5WindowSize> lz5Ring() {
  std::array<uint8_t, lz5WindowSize> ring{};
  int at = 0;
  for (int value = 0; value < 256; ++value)
    for (int k = 0; k < 13; ++k) ring[at++] = uint8_t(value);
  for (int value = 0; value < 256; ++value) ring[at++] = uint8_t(value);
  for (int value = 255; value >= 0; --value) ring[at++] = uint8_t(value);
  for (int k = 0; k < 128; ++k) ring[at++] = 0;
  for (int k = 0; k < 110; ++k) ring[at++] = ' ';
  while (at < lz5WindowSize) ring[at++] = 0;
  return ring;
}

constexpr std::array<uint8_t, lz5WindowSize> lz5Oldest() {
  std::array<uint8_t, lz5WindowSize> ring = lz5Ring();
  std::array<uint8_t, lz5WindowSize> oldestFirst{};
  for (int k = 0; k < lz5WindowSize; ++k) oldestFirst[k] = ring[(lz5Start + k) % lz5WindowSize];
  return oldestFirst;
}

constexpr std::array<uint8_t, lz5WindowSize> startWindow = lz5Oldest();

}  // namespace

const uint8_t* const lz5StartWindow = startWindow.data();

bool methodFor(std::string_view method, Method& result) {
  if (method == "-lzs-") {
    result = Method::lzs;
  } else if (method == "-lz5-") {
    result = Method::lz5;
  } else {
    return false;
  }
  return true;
}

bool storedMethod(std::string_view method) { return method == "-lz4-" || method == "-pm0-"; }

}  // namespace larc
