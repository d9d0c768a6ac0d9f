// The -lh1- decoder: bit input, the code tree's set-up and rebuild, and the
// viewer's decoding loop (the loop itself is in lh1_decoder.h).
#include <cstring>

#include "display/display.h"
#include "display/lh1_decoder.h"

uint16_t bitBuffer = 0;
uint8_t bitCount = 0;
uint16_t nodeWeight[628 + 16];
uint16_t nodeChild[627];
uint16_t nodeParent[941];

int takeBit() {
  lh1::Bits bits = lh1::loadBits();
  int bit = lh1::takeBit(bits);
  lh1::storeBits(bits);
  return bit;
}

int takeEightBits() {
  lh1::Bits bits = lh1::loadBits();
  int value = lh1::takeEightBits(bits);
  lh1::storeBits(bits);
  return value;
}

void resetCodeTree() {
  for (int s = 0; s < symbolCount; ++s) {
    nodeWeight[s] = 1;
    nodeChild[s] = uint16_t(s + leafMark);
    nodeParent[s + leafMark] = uint16_t(s);
  }
  int i = 0;
  for (int j = symbolCount; j < nodeCount; ++j, i += 2) {
    nodeWeight[j] = uint16_t(nodeWeight[i] + nodeWeight[i + 1]);
    nodeChild[j] = uint16_t(i);
    nodeParent[i] = uint16_t(j);
    nodeParent[i + 1] = uint16_t(j);
  }
  for (int guard = nodeCount; guard < int(sizeof nodeWeight / sizeof nodeWeight[0]); ++guard) nodeWeight[guard] = 65535;
  nodeParent[rootNode] = 0;
}

void rebuildCodeTree() {
  // The leaves gather at the bottom in their present order, with halved weights.
  int j = 0;
  for (int i = 0; i < nodeCount; ++i) {
    if (nodeChild[i] >= leafMark) {
      nodeWeight[j] = uint16_t((nodeWeight[i] + 1) / 2);
      nodeChild[j] = nodeChild[i];
      ++j;
    }
  }
  // Inner nodes pair from the bottom; each goes after every node of equal weight.
  int i = 0;
  for (j = symbolCount; j < nodeCount; ++j, i += 2) {
    uint16_t f = uint16_t(nodeWeight[i] + nodeWeight[i + 1]);
    int k = j - 1;
    while (f < nodeWeight[k]) --k;
    ++k;
    std::memmove(&nodeWeight[k + 1], &nodeWeight[k], size_t(j - k) * sizeof nodeWeight[0]);
    nodeWeight[k] = f;
    std::memmove(&nodeChild[k + 1], &nodeChild[k], size_t(j - k) * sizeof nodeChild[0]);
    nodeChild[k] = uint16_t(i);
  }
  for (i = 0; i < nodeCount; ++i) {
    int k = nodeChild[i];
    nodeParent[k] = uint16_t(i);
    if (k < leafMark) nodeParent[k + 1] = uint16_t(i);
  }
}

void countSymbol(int symbol) { lh1::countSymbol(symbol); }

int decodeSymbol() {
  lh1::Bits bits = lh1::loadBits();
  int symbol = lh1::decodeSymbol(bits);
  lh1::storeBits(bits);
  return symbol;
}

int decodeDistance() {
  lh1::Bits bits = lh1::loadBits();
  int distance = lh1::decodeDistance(bits);
  lh1::storeBits(bits);
  return distance;
}

namespace {

struct ViewSink {
  void literal(uint8_t byte) { viewByte(byte); }
  // Byte by byte through the filter, which may end the member inside the match:
  // the rest of the match still passes through it.
  void match(uint32_t start, int length) {
    for (int k = 0; k < length; ++k) viewByte(historyRing[(start + uint32_t(k)) & (historySize - 1)]);
  }
};

}  // namespace

void decodeLh1Member() {
  ViewSink sink;
  lh1::decodeMember(sink);
}
