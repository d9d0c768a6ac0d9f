#pragma once
// The -lh1- decoder. LZSS over a 4096-byte window with matches of 3 to 60 bytes;
// literals and match lengths are one alphabet of 314 symbols under an adaptive
// Huffman code whose tree follows the running counts, rebuilt with halved weights
// when the root's weight reaches 32768. The upper 6 bits of a distance have a
// fixed prefix code, the lower 6 are sent as they are. The tree updates must
// match the encoder's bit for bit.
//
// The decoder owns its state: the code tree, the bit input and the window, all
// set up afresh for each member. decodeMember is a template over its sink, so
// that each program gives its own without a call through a pointer per byte:
//   sink.literal(byte)        one decoded byte;
//   sink.span(bytes, count)   count >= 1 bytes of a match, contiguous in the
//                             window; a match that crosses the window's end
//                             comes as two spans.
// Every byte is in the window before the sink sees it, and the sink must not
// change it. The sink may end the member (endMember) or the call: the decoder
// tests memberEnded and callEnded between symbols only, so a match is always
// handed over whole. A sink that takes runs (decode/runs.h) is handed the bytes
// in runs of up to runSize instead, out of a linear buffer of its own that holds
// the window before the next byte's place; the window above is then not used.
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/archive.h"
#include "decode/runs.h"
#include "util/call_state.h"

constexpr int symbolCount = 314;
constexpr int nodeCount = 627;  // 2 * symbolCount - 1
constexpr int rootNode = 626;
constexpr int leafMark = 627;  // a leaf's child entry is its symbol + leafMark
constexpr uint16_t weightLimit = 32768;
constexpr int historySize = 4096;
constexpr int longestMatch = 60;
constexpr int ringStartPosition = historySize - longestMatch;

// ---- State ---------------------------------------------------------------------

// The window: the bytes most recently produced; the next goes to
// historyRing[ringPosition mod 4096].
extern uint8_t historyRing[historySize];
extern int32_t ringPosition;

// Input bits not yet used, the next in bit 63; the count of valid bits at the top
// (the bits below them are 0).
extern uint64_t bitBuffer;
extern uint32_t bitCount;

// Above the root: places past every node for the weight update's walk to run
// on into, each the parent of the one before and the last its own, with a guard
// weight after each that stops any move. Their weights count steps and wrap;
// each step writes to a place of its own, not waiting for the step before.
constexpr int aboveRoot = 941;  // the root's parent
constexpr int placesAboveRoot = 8;
constexpr int lastAboveRoot = aboveRoot + 2 * (placesAboveRoot - 1);
// Steps of two levels the weight update always takes: codes of up to 7 bits,
// most of them, need no more.
constexpr int fixedCountSteps = 4;

// The code tree. nodeWeight[627] is a guard above every weight, and so are the
// entries after it, read by searches eight at a time, and those between the
// places above the root.
constexpr int treeEntries = lastAboveRoot + 2;
extern uint16_t nodeWeight[treeEntries];
// Inner node: its first child (even; the second is one more). Leaf: symbol + 627.
extern uint16_t nodeChild[627];
// 0 to 626: each node's parent (aboveRoot for the root); 627 + s: the node
// holding symbol s; then those of the places above the root.
extern uint16_t nodeParent[treeEntries];
// Each node's parent's parent, the places above the root included.
extern uint16_t nodeGrandparent[treeEntries];
// The top levels of the tree as a table, for walking them in one step: for each
// value of the next 8 input bits, the node they lead to from the root (a leaf
// reached within them, or else the node at depth 8) plus the count of bits used,
// times topNodeBitsUnit. Patched whenever a swap changes the children of a node
// above depth 8, rebuilt with the tree.
constexpr int topLevels = 8;
extern uint16_t topNode[1 << topLevels];
constexpr uint16_t topNodeBitsUnit = 1 << 12;
// Each node's depth when it is 8 or less, else belowTop: a swap patches the table
// only when one of its two nodes stands above depth 8.
extern uint8_t topDepth[627];
constexpr uint8_t belowTop = topLevels + 1;

// Indexed by the next 8 input bits: the upper 6 distance bits and the length of
// their prefix code (3 to 8 bits). Codes for the upper bits u are given in
// increasing order of u: 3 bits for 0, 4 for 1-3, 5 for 4-11, 6 for 12-23, 7 for
// 24-47, 8 for 48-63, so each code covers a run of equal entries.
constexpr std::array<uint8_t, 256> makeDistanceTable(bool codeBits) {
  std::array<uint8_t, 256> table{};
  const int lengths[6] = {3, 4, 5, 6, 7, 8};
  const int codes[6] = {1, 3, 8, 12, 24, 16};
  int index = 0;
  int upper = 0;
  for (int group = 0; group < 6; ++group) {
    for (int code = 0; code < codes[group]; ++code, ++upper) {
      for (int run = 0; run < 1 << (8 - lengths[group]); ++run, ++index) {
        table[index] = uint8_t(codeBits ? lengths[group] : upper);
      }
    }
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> distanceHigh = makeDistanceTable(false);
inline constexpr std::array<uint8_t, 256> distanceCodeBits = makeDistanceTable(true);

// ---- Operations on the state above ---------------------------------------------

// Bytes come from getMemberByte one at a time, only when a code needs their bits;
// a byte that is not delivered counts as 0.
int takeBit();
int takeEightBits();

void resetCodeTree();
void rebuildCodeTree();
// After nodes c and l traded what hangs below them, one of them above depth 8:
// topNode and topDepth for their new subtrees.
void patchTopNodes(int c, int l);
// One more occurrence of the symbol; rebuilds first when the root is at the limit.
void countSymbol(int symbol);
// Reads one symbol with the tree as it stands, then counts it.
int decodeSymbol();
// 0 to 4095.
int decodeDistance();

// ---- The decoding loop -----------------------------------------------------------

namespace lh1 {

// The bit input while the loop runs, in registers.
struct Bits {
  uint64_t buffer;
  uint32_t count;
};

inline void putByte(Bits& bits, uint8_t byte) {
  bits.buffer |= uint64_t(byte) << (56 - bits.count);
  bits.count += 8;
}

// Bytes already fetched into the member buffer, as many as fit: taking them early
// asks the archive for nothing, so the reads, packedRemaining and memberEnded
// move exactly as they would a byte at a time.
inline void takeBuffered(Bits& bits) {
  if (bufferedCount >= 8) {
    // Eight at once, keeping the whole bytes that fit.
    uint64_t word;
    std::memcpy(&word, memberBuffer + bufferIndex, 8);
    word = __builtin_bswap64(word);
    uint32_t taken = (64 - bits.count) / 8;
    uint32_t spare = 64 - bits.count - taken * 8;  // 0 to 7 bits of a byte not taken
    bits.buffer |= (word >> bits.count) & ~((uint64_t(1) << spare) - 1);
    bits.count += taken * 8;
    bufferIndex = int16_t(bufferIndex + int(taken));
    bufferedCount = int16_t(bufferedCount - int(taken));
    return;
  }
  while (bits.count <= 56 && bufferedCount > 0) {
    uint8_t byte = 0;
    getMemberByte(byte);
    putByte(bits, byte);
  }
}

// At least n (up to 57) valid bits. A byte beyond the buffered ones is fetched
// only now, when its bits are needed; one that does not come counts as 0.
inline void needBits(Bits& bits, uint32_t n) {
  if (bits.count >= n) return;
  takeBuffered(bits);
  while (bits.count < n) {
    uint8_t byte = 0;
    getMemberByte(byte);
    putByte(bits, byte);
  }
}

inline uint32_t peekBits(const Bits& bits, uint32_t n) { return uint32_t(bits.buffer >> (64 - n)); }
inline void dropBits(Bits& bits, uint32_t n) {
  bits.buffer <<= n;
  bits.count -= n;
}

// The subtree of a node that has just moved under `parent`: its grandparent
// entries, and those of its children.
inline void setGrandparents(int child, int parent) {
  if (child >= leafMark) return;
  int grandparent = nodeParent[parent];
  nodeGrandparent[child] = uint16_t(grandparent);
  nodeGrandparent[child + 1] = uint16_t(grandparent);
  int first = nodeChild[child];
  if (first < leafMark) nodeGrandparent[first] = nodeGrandparent[first + 1] = uint16_t(parent);
  int second = nodeChild[child + 1];
  if (second < leafMark) nodeGrandparent[second] = nodeGrandparent[second + 1] = uint16_t(parent);
}

// The highest-numbered node whose weight is still below k, from c + 1 on (all
// from c + 1 to it had c's old weight); the guard ends the search. Eight
// weights a step: the length of the run would be guessed wrong at its end.
inline int lastBelow(int c, uint16_t k) {
  int l = c + 1;
#if defined(__SSE2__)
  const __m128i key = _mm_set1_epi16(int16_t(k));
  for (;;) {
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nodeWeight + l + 1));
    // k - weight, saturated, is 0 where the weight is not below k.
    int stops = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(key, next), _mm_setzero_si128()));
    if (stops != 0) return l + __builtin_ctz(unsigned(stops)) / 2;
    l += 8;
  }
#else
  while (k > nodeWeight[l + 1]) ++l;
  return l;
#endif
}

// Node c's weight has grown past its upper neighbour's: it trades places with
// the last node that still has its old weight, l. The two keep their places in
// the tree and trade what hangs below them; l holds the grown node then.
inline int moveUp(int c, uint16_t k) {
  int l = lastBelow(c, k);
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
  setGrandparents(i, l);
  setGrandparents(j, c);
  if (topDepth[c] < topLevels || topDepth[l] < topLevels) patchTopNodes(c, l);
  return l;
}

// Two levels of the weight update: node c, then its parent; returns the node
// above them. The grandparent is read with the parent, so the walk up waits for
// one read per two levels unless a node moves. Node numbers are pointer-wide
// here, so that a node's weight and its upper neighbour's are one address apart
// with no widening between.
inline size_t countTwoLevels(size_t c) {
  size_t p = nodeParent[c];
  size_t g = nodeGrandparent[c];
  uint16_t k = ++nodeWeight[c];
  if (k > nodeWeight[c + 1]) {
    c = size_t(moveUp(int(c), k));
    p = nodeParent[c];
    g = nodeGrandparent[c];
  }
  k = ++nodeWeight[p];
  if (k > nodeWeight[p + 1]) g = nodeParent[moveUp(int(p), k)];
  return g;
}

// nodeWeight stays in ascending order: each node from the leaf to the root grows
// by one and moves up past the nodes of its old weight. The first steps are
// taken whatever the code's length, those past the root counting above it:
// the end of the walk comes at a different level for each symbol, and a test
// for it at every step was guessed wrong about once a symbol.
// The leaf of the symbol is node `leaf`, as the tree stands before the count.
inline void countSymbolAt(int symbol, int leaf) {
  size_t c = size_t(leaf);
  if (nodeWeight[rootNode] == weightLimit) {
    rebuildCodeTree();
    c = nodeParent[symbol + leafMark];
  }
  for (int step = 0; step < fixedCountSteps; ++step) c = countTwoLevels(c);
  while (c < aboveRoot) c = countTwoLevels(c);
}

inline void countSymbol(int symbol) { countSymbolAt(symbol, nodeParent[symbol + leafMark]); }

inline int decodeSymbol(Bits& bits) {
  if (bits.count < topLevels) takeBuffered(bits);
  int node = rootNode;
  if (bits.count >= topLevels) {
    uint16_t entry = topNode[peekBits(bits, topLevels)];
    dropBits(bits, entry / topNodeBitsUnit);
    node = entry % topNodeBitsUnit;
  }
  // Below the top levels, or near the member's end (where no byte is fetched
  // before its bits are needed), one bit at a time.
  int c = nodeChild[node];
  while (c < leafMark) {
    needBits(bits, 1);
    node = c + int(peekBits(bits, 1));
    c = nodeChild[node];
    dropBits(bits, 1);
  }
  int symbol = c - leafMark;
  countSymbolAt(symbol, node);
  return symbol;
}

inline int decodeDistance(Bits& bits) {
  needBits(bits, 8);
  uint32_t first = peekBits(bits, 8);
  uint32_t codeBits = distanceCodeBits[first];
  // The prefix code, then the 6 low bits as they are.
  needBits(bits, codeBits + 6);
  uint32_t low = peekBits(bits, codeBits + 6) & 63;
  dropBits(bits, codeBits + 6);
  return int(distanceHigh[first]) * 64 + int(low);
}

// Copies 1 to 64 bytes between places that do not overlap, in at most two
// fixed-size moves each way (the two may cover some bytes twice).
inline void copyShort(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count >= 32) {
    std::memcpy(to, from, 32);
    std::memcpy(to + count - 32, from + count - 32, 32);
  } else if (count >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    // 1 to 3 bytes: the first, the middle and the last.
    uint8_t first = from[0], middle = from[count / 2], last = from[count - 1];
    to[0] = first;
    to[count / 2] = middle;
    to[count - 1] = last;
  }
}

// Sets 1 to 64 bytes to one value, in at most four fixed-size moves (which may
// cover some bytes twice).
inline void fillShort(uint8_t* to, uint8_t value, uint32_t count) {
  uint64_t pattern = uint64_t(value) * 0x0101010101010101u;
  if (count >= 16) {
    uint64_t block[2] = {pattern, pattern};
    std::memcpy(to, block, 16);
    std::memcpy(to + count - 16, block, 16);
    if (count > 32) {
      std::memcpy(to + 16, block, 16);
      std::memcpy(to + count - 32, block, 16);
    }
  } else if (count >= 8) {
    std::memcpy(to, &pattern, 8);
    std::memcpy(to + count - 8, &pattern, 8);
  } else if (count >= 4) {
    std::memcpy(to, &pattern, 4);
    std::memcpy(to + count - 4, &pattern, 4);
  } else {
    to[0] = value;
    to[count / 2] = value;
    to[count - 1] = value;
  }
}

// Writes the match of `length` bytes that starts at window index `start` to the
// window at `position`, with the bytes a byte-by-byte copy would give: a match
// may overlap the bytes it produces.
inline void copyMatch(uint32_t start, uint32_t position, uint32_t length) {
  constexpr uint32_t mask = historySize - 1;
  uint32_t target = position & mask;
  if (start + length > historySize || target + length > historySize) {
    for (uint32_t k = 0; k < length; ++k) historyRing[(target + k) & mask] = historyRing[(start + k) & mask];
    return;
  }
  uint32_t period = (target - start) & mask;
  uint8_t* out = historyRing + target;
  if (period >= length && period <= historySize - length) {
    copyShort(out, historyRing + start, length);
  } else if (period == 0 || period >= length) {
    // The target runs into the source from behind: each source byte is still
    // read before the match overwrites it.
    std::memmove(out, historyRing + start, length);
  } else if (period == 1) {
    fillShort(out, out[-1], length);
  } else {
    // The source's first `period` bytes over and over; each copy doubles them.
    copyShort(out, out - period, period);
    for (uint32_t done = period; done < length; done *= 2) {
      copyShort(out + done, out, done < length - done ? done : length - done);
    }
  }
}

// For sinks that take runs: the window's 4096 bytes, then up to runSize bytes
// produced before they move back to the start, then room for the longest
// match and a copy's overrun.
constexpr int runSize = 1 << 16;
constexpr int runBufferSize = historySize + runSize + 128;
extern uint8_t runBuffer[runBufferSize];

template <typename Sink>
void decodeInRuns(Sink& sink) {
  resetCodeTree();
  std::memset(runBuffer, ' ', historySize);
  uint8_t* const start = runBuffer + historySize;
  uint8_t* const moveAt = start + runSize;
  uint8_t* out = start;
  uint8_t* runFrom = out;
  const int64_t originalSize = memberHeader.originalSize;
  int64_t produced = 0;
  Bits bits{0, 0};
  while (produced < originalSize) {
    if (out >= moveAt) {
      sink.span(runFrom, int(out - runFrom));
      std::memmove(runBuffer, out - historySize, historySize);
      out = start;
      runFrom = out;
    }
    int symbol = decodeSymbol(bits);
    if (symbol < 256) {
      *out++ = uint8_t(symbol);
      ++produced;
    } else {
      uint32_t distance = uint32_t(decodeDistance(bits));
      uint32_t length = uint32_t(symbol - 253);
      copyBehind(out, distance + 1, length);
      out += length;
      produced += length;
    }
    if (memberEnded || callEnded.load(std::memory_order_relaxed)) break;
  }
  if (out > runFrom) sink.span(runFrom, int(out - runFrom));
  bitBuffer = bits.buffer;
  bitCount = bits.count;
}

template <typename Sink>
void decodeMember(Sink& sink) {
  if (packedRemaining == 0) return;
  if constexpr (takesRuns<Sink>) {
    decodeInRuns(sink);
    return;
  }
  resetCodeTree();
  std::memset(historyRing, ' ', sizeof historyRing);
  uint32_t position = ringStartPosition;
  const int64_t originalSize = memberHeader.originalSize;
  int64_t produced = 0;
  Bits bits{0, 0};
  while (produced < originalSize) {
    int symbol = decodeSymbol(bits);
    if (symbol < 256) {
      historyRing[position & (historySize - 1)] = uint8_t(symbol);
      ++position;
      sink.literal(uint8_t(symbol));
      ++produced;
    } else {
      uint32_t distance = uint32_t(decodeDistance(bits));
      uint32_t start = (position - distance - 1) & (historySize - 1);
      uint32_t length = uint32_t(symbol - 253);
      copyMatch(start, position, length);
      uint32_t target = position & (historySize - 1);
      position += length;
      produced += length;
      uint32_t first = historySize - target < length ? historySize - target : length;
      sink.span(historyRing + target, int(first));
      if (first < length) sink.span(historyRing, int(length - first));
    }
    if (memberEnded || callEnded.load(std::memory_order_relaxed)) break;
  }
  ringPosition = int32_t(position);
  bitBuffer = bits.buffer;
  bitCount = bits.count;
}

}  // namespace lh1
