// Fuzz target: raw packed bytes as one member, first through the bare -lh1-
// decoding loop with a sink that checks what it is handed and the code tree
// after it, then through the viewer (decoder and text filter) onto the in-memory
// screen.
//
// Input: originalSize (4 bytes, little-endian, any value), one byte of choices
// (bit 0: view as stored instead; bits 1-3: a page length of 1 to 8 lines, or 0
// for no pauses), then the packed bytes.
#include "decode/lh1_decoder.h"
#include "tests/fuzz/member_fuzzing.h"

namespace {

// Every byte handed over stands in the window where the next one should, and a
// span never reaches past the window's end.
struct CheckingSink {
  int64_t handed = 0;
  uint32_t next = ringStartPosition;  // window index of the next byte
  void literal(uint8_t byte) {
    if (historyRing[next] != byte) fail("literal not in the window");
    next = (next + 1) & (historySize - 1);
    ++handed;
  }
  void span(const uint8_t* bytes, int count) {
    if (bytes != historyRing + next || count < 1 || count > 60 || next + uint32_t(count) > uint32_t(historySize))
      fail("span");
    next = (next + uint32_t(count)) & (historySize - 1);
    handed += count;
  }
};

// Ascending weights, each inner node the sum of its children, parents and
// children agreeing, every symbol in exactly one leaf, the grandparents and
// the top levels' table true to the tree.
void checkCodeTree() {
  if (nodeWeight[nodeCount] != 65535) fail("guard");
  for (int n = 0; n + 1 < nodeCount; ++n)
    if (nodeWeight[n] > nodeWeight[n + 1]) fail("order");
  bool seen[symbolCount] = {};
  for (int n = 0; n < nodeCount; ++n) {
    int c = nodeChild[n];
    if (c >= leafMark) {
      int symbol = c - leafMark;
      if (symbol >= symbolCount || seen[symbol] || nodeParent[c] != n) fail("leaf");
      seen[symbol] = true;
    } else {
      if (c + 1 >= nodeCount || c >= n || (c & 1) != 0) fail("child");
      if (nodeParent[c] != n || nodeParent[c + 1] != n) fail("parent");
      if (nodeWeight[n] != uint16_t(nodeWeight[c] + nodeWeight[c + 1])) fail("sum");
    }
  }
  for (int value = 0; value < 1 << topLevels; ++value) {
    int node = rootNode;
    int depth = 0;
    for (; depth < topLevels && nodeChild[node] < leafMark; ++depth)
      node = nodeChild[node] + ((value >> (topLevels - 1 - depth)) & 1);
    if (topNode[value] != node + depth * topNodeBitsUnit) fail("top levels");
  }
  for (int n = 0; n < rootNode; ++n)
    if (nodeGrandparent[n] != nodeParent[nodeParent[n]]) fail("grandparent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  int32_t originalSize = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                 uint32_t(data[3]) << 24);
  bool stored = data[4] & 1;
  int pause = (data[4] >> 1) & 7;
  openPackedMember(stored ? "-lh0-" : "-lh1-", data + 5, size - 5, originalSize);
  size_t packedSize = size - 5;

  // The bare loop: never more than originalSize plus the rest of one match.
  startMember();
  CheckingSink sink;
  lh1::decodeMember(sink);
  if (packedSize > 0) {
    int64_t most = originalSize > 0 ? int64_t(originalSize) + 59 : 0;
    if (sink.handed > most) fail("overrun");
    checkCodeTree();
  }

  // The viewer over the same bytes, with a "More:" answered Enter.
  viewPackedMember(pause);
  return 0;
}
