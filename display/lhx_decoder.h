#pragma once
// The -lh4- to -lh7- decoder: LZSS over a window of 4 to 64 KiB whose symbols
// come under static Huffman codes, sent as tables of code lengths at the start of
// every block. The four methods differ only in the window and in the number of
// position codes.
//
// The decoding loop is a template over the byte sink, as for -lh1-, so that each
// program gives its own sink without a call through a pointer per byte. The
// decoder owns its window and writes every byte it produces there first; a sink
// has two operations:
//   literal(byte)        one decoded byte;
//   span(bytes, count)   count >= 1 bytes of a match, contiguous in the window (a
//                        match that crosses the window's end is two spans).
// The loop stops between symbols once memberEnded or callEnded is set.
//
// Codes are decoded through a table indexed by the next few input bits; the rare
// codes longer than the table's index go through the canonical limits instead.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/archive.h"
#include "util/call_state.h"

namespace lhx {

struct Method {
  int windowSize;  // a power of two
  int positionCodes;
  int positionCountBits;
};

// False for any method text other than -lh4- to -lh7-.
bool methodFor(std::string_view method, Method& result);

enum class Outcome : uint8_t {
  complete,  // originalSize bytes were handed out
  stopped,   // memberEnded or callEnded
  cutShort,  // a symbol needed bits past the packed data (they read as 0)
  damaged,   // a table or a symbol the packed data cannot hold
};

constexpr int literalCodes = 510;  // 0-255 bytes, 256-509 match lengths 3-256
constexpr int temporaryCodes = 19;
constexpr int maxPositionCodes = 17;
constexpr int longestCode = 16;
constexpr int maxWindowSize = 1 << 16;

// A table entry: the symbol in the low 12 bits, its code length above. Length 0
// (a code of one symbol) takes no bit; longCodeMark sends the lookup to the limits.
constexpr uint16_t longCodeMark = 15;
constexpr int literalTableBits = 12;
constexpr int smallTableBits = 8;

struct Code {
  uint16_t* table;
  int tableBits;
  // Canonical decoding of the codes longer than tableBits: per length, the
  // first code (as a number of that many bits), how many codes, and where their
  // symbols start in `sorted`.
  uint16_t firstCode[longestCode + 1];
  uint16_t lengthCount[longestCode + 1];
  uint16_t firstIndex[longestCode + 1];
  uint16_t sorted[literalCodes];
};

extern uint8_t window[maxWindowSize];
extern Code literalCode;
extern Code positionCode;
extern Code temporaryCode;
extern uint8_t codeLengths[literalCodes];

// Builds `code` from lengths[0..count-1] (0: unused). False when the lengths do
// not make a complete code.
bool buildCode(Code& code, const uint8_t* lengths, int count);
// A code that gives `symbol` and takes no bit.
void singleSymbolCode(Code& code, int symbol);

// The bits not yet used, the next at bit 63; `count` valid bits. Bytes past the
// member's data read as 0 and are counted in `missing`.
struct Bits {
  uint64_t buffer;
  int count;
  int missing;
};

inline void refill(Bits& bits) {
  if (bufferedCount >= 8) {
    const uint8_t* p = memberBuffer + bufferIndex;
    uint64_t next = (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) |
                    (uint64_t(p[3]) << 32) | (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) |
                    (uint64_t(p[6]) << 8) | uint64_t(p[7]);
    int take = (63 - bits.count) >> 3;
    // The bits of the byte after the last one taken land below `count` too;
    // they are the same bits the next refill puts there.
    bits.buffer |= next >> bits.count;
    bufferIndex = int16_t(bufferIndex + take);
    bufferedCount = int16_t(bufferedCount - take);
    bits.count += take * 8;
    return;
  }
  while (bits.count <= 56) {
    uint64_t byte = 0;
    // fetchMemberData is not asked once the data is used up: that would end the member.
    if (bufferedCount > 0 || (packedRemaining > 0 && fetchMemberData())) {
      byte = memberBuffer[bufferIndex];
      ++bufferIndex;
      --bufferedCount;
    } else {
      ++bits.missing;
    }
    bits.buffer |= byte << (56 - bits.count);
    bits.count += 8;
  }
}

// n from 1 to 16.
inline uint32_t getBits(Bits& bits, int n) {
  if (bits.count < n) refill(bits);
  uint32_t value = uint32_t(bits.buffer >> (64 - n));
  bits.buffer <<= n;
  bits.count -= n;
  return value;
}

// Some of the bits taken were not in the packed data.
inline bool ranPastData(const Bits& bits) { return bits.missing > 0 && bits.count < bits.missing * 8; }

// The symbol of a code longer than the table's index, and its length above bit
// 16, from the next 16 bits at the top of `buffer`.
uint32_t decodeLongCode(const Code& code, uint64_t buffer);

// Needs at least 16 valid bits. The table comes apart from the code so that the
// decoding loop keeps it in a register.
template <int tableBits>
inline int decodeWith(const uint16_t* table, const Code& code, Bits& bits) {
  uint16_t entry = table[bits.buffer >> (64 - tableBits)];
  int length = entry >> 12;
  int symbol = entry & 0xFFF;
  if (length == longCodeMark) {
    uint32_t found = decodeLongCode(code, bits.buffer);
    length = int(found >> 16);
    symbol = int(found & 0xFFFF);
  }
  bits.buffer <<= length;
  bits.count -= length;
  return symbol;
}

inline int decodeSymbol(const Code& code, Bits& bits) {
  return code.tableBits == literalTableBits ? decodeWith<literalTableBits>(code.table, code, bits)
                                            : decodeWith<smallTableBits>(code.table, code, bits);
}

// Copies n bytes forwards in pieces of 8, each read whole before it is written:
// the same bytes as a byte-by-byte copy whenever `to` does not lie 1 to 7 bytes
// after `from`.
inline void copyForward(uint8_t* to, const uint8_t* from, uint32_t n) {
  uint32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t piece;
    std::memcpy(&piece, from + k, 8);
    std::memcpy(to + k, &piece, 8);
  }
  for (; k < n; ++k) to[k] = from[k];
}

// The bytes of a match whose source lies 1 to 7 bytes behind: the `period` bytes
// before `to`, over and over. After the first round that reaches 8 bytes, the
// copy reads that far behind, in pieces of 8.
inline void repeatPeriod(uint8_t* to, uint32_t period, uint32_t n) {
  if (period == 1) {
    std::memset(to, to[-1], n);
    return;
  }
  uint32_t behind = period;
  while (behind < 8) behind += period;
  uint32_t k = 0;
  for (; k < n && k < behind; ++k) to[k] = to[int64_t(k) - int64_t(period)];
  for (; k + 8 <= n; k += 8) {
    uint64_t piece;
    std::memcpy(&piece, to + k - behind, 8);
    std::memcpy(to + k, &piece, 8);
  }
  for (; k < n; ++k) to[k] = to[k - behind];
}

// Reads the three tables of a block. False when one is damaged.
bool readBlockTables(const Method& method, Bits& bits);

template <typename Sink>
Outcome decodeMember(const Method& method, int64_t originalSize, Sink& sink) {
  if (originalSize <= 0) return Outcome::complete;
  const uint32_t mask = uint32_t(method.windowSize - 1);
  std::memset(window, ' ', size_t(method.windowSize));
  uint32_t w = 0;
  int64_t left = originalSize;
  Bits bits{0, 0, 0};
  uint32_t blockLeft = 0;
  const uint16_t* literals = literalCode.table;
  const uint16_t* positions = positionCode.table;
  uint8_t* const windowStart = window;
  for (;;) {
    if (blockLeft == 0) {
      blockLeft = getBits(bits, 16);
      if (blockLeft == 0) blockLeft = 65536;
      // A copy, so that `bits` itself never leaves the registers.
      Bits tableBits = bits;
      if (!readBlockTables(method, tableBits)) return Outcome::damaged;
      bits = tableBits;
      if (ranPastData(bits)) return Outcome::cutShort;
    }
    --blockLeft;
    // A symbol takes at most 16 + 16 + 15 bits.
    if (bits.count < 48) refill(bits);
    int c = decodeWith<literalTableBits>(literals, literalCode, bits);
    if (c < 256) {
      windowStart[w] = uint8_t(c);
      sink.literal(uint8_t(c));
      w = (w + 1) & mask;
      --left;
    } else {
      if (c >= literalCodes) return Outcome::damaged;
      int p = decodeWith<smallTableBits>(positions, positionCode, bits);
      if (p >= method.positionCodes) return Outcome::damaged;
      uint32_t distance = p < 2 ? uint32_t(p) : (1u << (p - 1)) + getBits(bits, p - 1);
      uint32_t length = uint32_t(c - 253);
      if (int64_t(length) > left) length = uint32_t(left);
      uint32_t source = (w - distance - 1) & mask;
      uint32_t size = mask + 1;
      if (source + length <= size && w + length <= size) {
        if (source >= w || w - source >= 8) {
          copyForward(windowStart + w, windowStart + source, length);
        } else {
          repeatPeriod(windowStart + w, w - source, length);
        }
        sink.span(windowStart + w, int(length));
      } else {
        for (uint32_t k = 0; k < length; ++k) window[(w + k) & mask] = window[(source + k) & mask];
        uint32_t first = w + length <= size ? length : size - w;
        sink.span(window + w, int(first));
        if (first < length) sink.span(window, int(length - first));
      }
      w = (w + length) & mask;
      left -= length;
    }
    if (ranPastData(bits)) return Outcome::cutShort;
    if (left == 0) return Outcome::complete;
    if (memberEnded || callEnded.load(std::memory_order_relaxed)) return Outcome::stopped;
  }
}

}  // namespace lhx

// The viewer's decoding of the current member (-lh4- to -lh7-) through viewByte.
lhx::Outcome decodeLhxMember(const lhx::Method& method, int64_t originalSize);
// decodeLhxMember, and a line about damaged packed data unless the filter had
// ended the member; the text gathered since the last line is then dropped. True
// when the text ended of itself (a last line without a line feed may follow).
bool viewLhxMember(const lhx::Method& method);
// What a directory or link entry says when it is viewed.
void viewDirectoryEntry();
