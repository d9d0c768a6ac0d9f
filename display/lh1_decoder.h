#pragma once
// The -lh1- decoding loop, as a template over the byte sink so that each program
// gives its own sink without a call through a pointer per byte: the viewer's sink
// is viewByte, lzhcat's stores into the history window and writes raw bytes. A
// sink has two operations:
//   literal(byte)         one decoded byte;
//   match(start, length)  the bytes at historyRing[(start + k) mod 4096] for k from
//                         0 to length - 1, each read just before it is handed over
//                         (a match may overlap the bytes it produces).
// Every byte handed over must first be stored at historyRing[ringPosition mod
// 4096] and ringPosition advanced, since matches are copied back from there.
// The loop keeps the bit input in registers and hands it back to bitBuffer and
// bitCount when it stops; the tree lives in the fixed arrays of display.h.
#include <cstring>

#include "archive/archive.h"
#include "display/display.h"
#include "util/call_state.h"

namespace lh1 {

// The bit input while a loop runs: the valid bits at the top of a 32-bit word,
// which is bitBuffer shifted up by 16. Bytes are fetched exactly when bitBuffer's
// rules fetch them, so the member stream sees the same requests.
struct Bits {
  uint32_t buffer;
  uint32_t count;
};

inline uint32_t nextPackedByte() {
  uint8_t byte = 0;
  getMemberByte(byte);
  return byte;
}

inline int takeBit(Bits& bits) {
  if (bits.count == 0) {
    bits.buffer = nextPackedByte() << 24;
    bits.count = 8;
  }
  int bit = int(bits.buffer >> 31);
  bits.buffer <<= 1;
  --bits.count;
  return bit;
}

inline int takeEightBits(Bits& bits) {
  if (bits.count < 8) {
    bits.buffer |= nextPackedByte() << (24 - bits.count);
    bits.count += 8;
  }
  int value = int(bits.buffer >> 24);
  bits.buffer <<= 8;
  bits.count -= 8;
  return value;
}

inline Bits loadBits() { return Bits{uint32_t(bitBuffer) << 16, bitCount}; }
inline void storeBits(const Bits& bits) {
  bitBuffer = uint16_t(bits.buffer >> 16);
  bitCount = uint8_t(bits.count);
}

// nodeWeight stays in ascending order: after one weight grows, the node trades
// places with the last node that still has its old weight.
inline void countSymbol(int symbol) {
  if (nodeWeight[rootNode] == weightLimit) rebuildCodeTree();
  int c = nodeParent[symbol + leafMark];
  do {
    uint16_t k = ++nodeWeight[c];
    if (k > nodeWeight[c + 1]) {
      int l = c + 1;
      while (k > nodeWeight[l + 1]) ++l;
      nodeWeight[c] = nodeWeight[l];
      nodeWeight[l] = k;
      int i = nodeChild[c];
      nodeParent[i] = uint16_t(l);
      if (i < leafMark) nodeParent[i + 1] = uint16_t(l);
      int j = nodeChild[l];
      nodeChild[l] = uint16_t(i);
      nodeParent[j] = uint16_t(c);
      if (j < leafMark) nodeParent[j + 1] = uint16_t(c);
      nodeChild[c] = uint16_t(j);
      c = l;
    }
    c = nodeParent[c];
  } while (c != 0);
}

inline int decodeSymbol(Bits& bits) {
  int c = nodeChild[rootNode];
  while (c < leafMark) c = nodeChild[c + takeBit(bits)];
  int symbol = c - leafMark;
  countSymbol(symbol);
  return symbol;
}

inline int decodeDistance(Bits& bits) {
  int i = takeEightBits(bits);
  int high = distanceHigh[i];
  int more = distanceCodeBits[i] - 2;
  for (int n = 0; n < more; ++n) i = i * 2 + takeBit(bits);
  return high * 64 + (i & 63);
}

template <typename Sink>
void decodeMember(Sink& sink) {
  if (packedRemaining == 0) return;
  resetCodeTree();
  std::memset(historyRing, ' ', sizeof historyRing);
  ringPosition = ringStartPosition;
  const int64_t originalSize = memberHeader.originalSize;
  int64_t produced = 0;
  Bits bits = loadBits();
  while (produced < originalSize) {
    int symbol = decodeSymbol(bits);
    if (symbol < 256) {
      sink.literal(uint8_t(symbol));
      ++produced;
    } else {
      int distance = decodeDistance(bits);
      uint32_t start = (uint32_t(ringPosition) - uint32_t(distance) - 1) & (historySize - 1);
      int length = symbol - 253;
      sink.match(start, length);
      produced += length;
    }
    if (memberEnded || callEnded.load(std::memory_order_relaxed)) break;
  }
  storeBits(bits);
}

}  // namespace lh1
