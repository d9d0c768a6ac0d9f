// The -lh1- decoder: its state, the bit input and the code tree's set-up and
// rebuild (the loop itself is in lh1_decoder.h).
#include "decode/lh1_decoder.h"

#include <cstring>

uint8_t historyRing[historySize];
int32_t ringPosition = 0;
uint64_t bitBuffer = 0;
uint32_t bitCount = 0;
uint16_t nodeWeight[treeEntries];
uint16_t nodeChild[627];
uint16_t nodeParent[treeEntries];
uint16_t nodeGrandparent[treeEntries];
uint16_t topNode[1 << topLevels];
uint8_t topDepth[627];

namespace lh1 {
uint8_t runBuffer[runBufferSize];
}

namespace {

// One byte at a time, as a code asks for bits.
void needBitsExactly(lh1::Bits& bits, uint32_t n) {
  while (bits.count < n) {
    uint8_t byte = 0;
    getMemberByte(byte);
    lh1::putByte(bits, byte);
  }
}

int takeBits(uint32_t n) {
  lh1::Bits bits{bitBuffer, bitCount};
  needBitsExactly(bits, n);
  int value = int(lh1::peekBits(bits, n));
  lh1::dropBits(bits, n);
  bitBuffer = bits.buffer;
  bitCount = bits.count;
  return value;
}

// The node and all below it lie under the top levels.
void markBelowTop(int node) {
  if (topDepth[node] == belowTop) return;  // and so does everything below it
  topDepth[node] = belowTop;
  int child = nodeChild[node];
  if (child < leafMark) {
    markBelowTop(child);
    markBelowTop(child + 1);
  }
}

// The entries of the codes that start with the node's code (`prefix`, `depth`
// bits), and the depths of the nodes below it.
void fillTopNodes(int node, int depth, int prefix) {
  topDepth[node] = uint8_t(depth);
  int child = nodeChild[node];
  if (child >= leafMark || depth == topLevels) {
    int shift = topLevels - depth;
    uint16_t entry = uint16_t(node + depth * topNodeBitsUnit);
    for (int i = 0; i < 1 << shift; ++i) topNode[(prefix << shift) + i] = entry;
    if (child < leafMark) {
      markBelowTop(child);
      markBelowTop(child + 1);
    }
    return;
  }
  fillTopNodes(child, depth + 1, prefix * 2);
  fillTopNodes(child + 1, depth + 1, prefix * 2 + 1);
}

void findGrandparents() {
  for (int n = 0; n <= rootNode; ++n) nodeGrandparent[n] = nodeParent[nodeParent[n]];
  for (int n = aboveRoot; n <= lastAboveRoot; n += 2) nodeGrandparent[n] = nodeParent[nodeParent[n]];
}

void fillAllTopNodes() {
  std::memset(topDepth, belowTop, sizeof topDepth);
  fillTopNodes(rootNode, 0, 0);
}

}  // namespace

int takeBit() { return takeBits(1); }
int takeEightBits() { return takeBits(8); }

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
  for (int n = nodeCount; n < treeEntries; ++n) nodeWeight[n] = 65535;
  nodeParent[rootNode] = aboveRoot;
  for (int n = aboveRoot; n <= lastAboveRoot; n += 2) {
    nodeWeight[n] = 0;
    nodeParent[n] = uint16_t(n < lastAboveRoot ? n + 2 : n);
  }
  findGrandparents();
  fillAllTopNodes();
}

void rebuildCodeTree() {
  // The leaves gather in their present order, with halved weights.
  uint16_t leafWeight[symbolCount];
  uint16_t leafChild[symbolCount];
  int leaves = 0;
  for (int i = 0; i < nodeCount; ++i) {
    if (nodeChild[i] >= leafMark) {
      leafWeight[leaves] = uint16_t((nodeWeight[i] + 1) / 2);
      leafChild[leaves] = nodeChild[i];
      ++leaves;
    }
  }
  // Inner node t pairs nodes 2t and 2t + 1 and goes after every node of equal
  // weight. Those sums never fall, so the tree is the merge of the leaves and the
  // inner nodes in the order they are made, a leaf first where weights are equal;
  // an inner node is ready once its second child has its place.
  int leaf = 0;
  int inner = 0;
  for (int n = 0; n < nodeCount; ++n) {
    bool innerReady = 2 * inner + 1 < n;
    uint16_t sum = innerReady ? uint16_t(nodeWeight[2 * inner] + nodeWeight[2 * inner + 1]) : 0;
    if (leaf < symbolCount && (!innerReady || leafWeight[leaf] <= sum)) {
      nodeWeight[n] = leafWeight[leaf];
      nodeChild[n] = leafChild[leaf];
      ++leaf;
    } else {
      nodeWeight[n] = sum;
      nodeChild[n] = uint16_t(2 * inner);
      ++inner;
    }
  }
  for (int i = 0; i < nodeCount; ++i) {
    int k = nodeChild[i];
    nodeParent[k] = uint16_t(i);
    if (k < leafMark) nodeParent[k + 1] = uint16_t(i);
  }
  findGrandparents();
  fillAllTopNodes();
}

namespace {

// The code of a node `depth` (below 8) levels down, read upwards: a node is its
// parent's second child when odd. Two levels a step, through the grandparent.
int topCodeOf(int node, int depth) {
  int code = 0;
  int bit = 0;
  for (; bit + 2 <= depth; bit += 2) {
    code |= (node & 1) << bit | (nodeParent[node] & 1) << (bit + 1);
    node = nodeGrandparent[node];
  }
  if (bit < depth) code |= (node & 1) << bit;
  return code;
}

void patchTopNode(int node) {
  int depth = topDepth[node];
  if (depth >= topLevels) {
    // The node's own entry stays; what now hangs below it lies under the top.
    int child = nodeChild[node];
    if (child < leafMark) {
      markBelowTop(child);
      markBelowTop(child + 1);
    }
    return;
  }
  fillTopNodes(node, depth, topCodeOf(node, depth));
}

void fillRange(uint16_t* range, int count, uint16_t entry) {
  for (int i = 0; i < count; ++i) range[i] = entry;
}

}  // namespace

void patchTopNodes(int c, int l) {
  int depth = topDepth[c];
  if (depth != topDepth[l]) {
    patchTopNode(c);
    patchTopNode(l);
    return;
  }
  // Both at one depth above 8 (nearly every case): the subtrees keep their depths
  // and their entries, which only trade ranges. An entry that names c or l itself
  // (a leaf) names the place, which stays: two leaves leave the table as it was.
  bool leafC = nodeChild[c] >= leafMark;
  bool leafL = nodeChild[l] >= leafMark;
  if (leafC && leafL) return;
  // Both codes, read upwards together: a node is its parent's second child when odd.
  unsigned codeC = 0, codeL = 0;
  size_t upC = size_t(c), upL = size_t(l);
  for (int bit = 0; bit < depth; ++bit) {
    codeC |= unsigned(upC & 1) << bit;
    codeL |= unsigned(upL & 1) << bit;
    upC = nodeParent[upC];
    upL = nodeParent[upL];
  }
  int shift = topLevels - depth;
  int count = 1 << shift;
  uint16_t* rangeC = topNode + (codeC << shift);
  uint16_t* rangeL = topNode + (codeL << shift);
  uint16_t entryOffset = uint16_t(depth * topNodeBitsUnit);
  if (leafC) {
    std::memcpy(rangeL, rangeC, size_t(count) * sizeof *rangeL);
    fillRange(rangeC, count, uint16_t(c + entryOffset));
  } else if (leafL) {
    std::memcpy(rangeC, rangeL, size_t(count) * sizeof *rangeC);
    fillRange(rangeL, count, uint16_t(l + entryOffset));
  } else {
    for (int i = 0; i < count; ++i) {
      uint16_t entry = rangeC[i];
      rangeC[i] = rangeL[i];
      rangeL[i] = entry;
    }
  }
}

void countSymbol(int symbol) { lh1::countSymbol(symbol); }

int decodeSymbol() {
  lh1::Bits bits{bitBuffer, bitCount};
  int symbol = lh1::decodeSymbol(bits);
  bitBuffer = bits.buffer;
  bitCount = bits.count;
  return symbol;
}

int decodeDistance() {
  lh1::Bits bits{bitBuffer, bitCount};
  int distance = lh1::decodeDistance(bits);
  bitBuffer = bits.buffer;
  bitCount = bits.count;
  return distance;
}
