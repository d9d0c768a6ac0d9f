#pragma once
// A test-only -lh1- encoder over the decoder's own code tree, for streams that
// real archivers rarely make (a first match at distance 0, data cut inside a
// code, tens of thousands of one symbol), and a plain expansion of the same codes
// as the expected bytes. Encoding uses the tree arrays: encode before decoding.
#include <cstdint>
#include <vector>

#include "decode/lh1_decoder.h"

struct Lh1Code {
  int symbol;    // 0-255 a literal byte, 256-313 a match of symbol - 253 bytes
  int distance;  // of a match: 0 to 4095, 0 repeats the last byte
};

inline Lh1Code literalCode(uint8_t byte) { return {byte, 0}; }
inline Lh1Code matchCode(int length, int distance) { return {length + 253, distance}; }

struct Lh1Stream {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> codeEndBits;  // after each code, the bits used so far
  int spareBits = 0;                 // unused bits in the last byte
};

inline Lh1Stream encodeLh1(const std::vector<Lh1Code>& codes) {
  Lh1Stream stream;
  int64_t bitsUsed = 0;
  auto put = [&](int bit) {
    if (bitsUsed % 8 == 0) stream.bytes.push_back(0);
    if (bit) stream.bytes.back() |= uint8_t(0x80 >> (bitsUsed % 8));
    ++bitsUsed;
  };
  auto putBits = [&](int value, int count) {
    for (int i = count - 1; i >= 0; --i) put((value >> i) & 1);
  };
  resetCodeTree();
  for (const Lh1Code& code : codes) {
    // The path from the root: a node is its parent's second child when it is odd.
    int path[nodeCount];
    int depth = 0;
    for (int node = nodeParent[code.symbol + leafMark]; node != rootNode; node = nodeParent[node]) {
      path[depth++] = node & 1;
    }
    while (depth > 0) put(path[--depth]);
    countSymbol(code.symbol);
    if (code.symbol >= 256) {
      int upper = code.distance >> 6;
      int first = 0;
      while (distanceHigh[first] != upper) ++first;
      int prefixBits = distanceCodeBits[first];
      putBits(first >> (8 - prefixBits), prefixBits);
      putBits(code.distance & 63, 6);
    }
    stream.codeEndBits.push_back(bitsUsed);
  }
  stream.spareBits = int((8 - bitsUsed % 8) % 8);
  return stream;
}

// The bytes the codes stand for, by the plain rules of the window.
inline std::vector<uint8_t> expandLh1(const std::vector<Lh1Code>& codes) {
  std::vector<uint8_t> ring(4096, ' ');
  uint32_t position = 4036;
  std::vector<uint8_t> out;
  for (const Lh1Code& code : codes) {
    if (code.symbol < 256) {
      ring[position++ % 4096] = uint8_t(code.symbol);
      out.push_back(uint8_t(code.symbol));
      continue;
    }
    uint32_t start = (position - uint32_t(code.distance) - 1) % 4096;
    for (int k = 0; k < code.symbol - 253; ++k) {
      uint8_t byte = ring[(start + uint32_t(k)) % 4096];
      ring[position++ % 4096] = byte;
      out.push_back(byte);
    }
  }
  return out;
}
