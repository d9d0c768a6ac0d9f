#pragma once
// The -lh4- to -lh7- decoder: LZSS over a window of 4 to 64 KiB whose symbols
// come under static Huffman codes, sent as tables of code lengths at the start of
// every block. The four methods differ only in the window and in the number of
// position codes.
//
// The decoding loop is a template over the byte sink, so that each program gives
// its own sink without a call through a pointer per byte. The decoder writes
// every byte it produces into its own buffer, `window`: the last windowSize bytes
// produced stand right before the next one's place, and when the place nears the
// buffer's end those bytes move back to its start. A sink has two operations:
//   literal(byte)        one decoded byte;
//   span(bytes, count)   count >= 1 bytes of a match, contiguous in `window`.
// The loop stops between symbols once memberEnded or callEnded is set. A sink
// that declares `static constexpr bool takesRuns = true` is handed everything
// through span instead, in runs of up to runSize bytes, each just before the
// bytes move and at the end; its loop looks at memberEnded and callEnded once
// a run.
//
// Codes are decoded through a table indexed by the next few input bits; the rare
// codes longer than the table's index go through the canonical limits instead.
// While at least 8 packed bytes are buffered, a run of 256 or more bytes is left
// in the member and in the buffer before its move, the loop runs without a test
// of any of these per byte: one refill of the 64-bit bit buffer a symbol gives
// enough bits for all its codes, and copies are made in whole 16-byte stores
// that may run up to 15 bytes past the match into the buffer's spare end.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/archive.h"
#include "decode/runs.h"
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
constexpr int longestMatch = 256;
// Bytes produced between two moves of the buffer.
constexpr int runSize = 1 << 16;
// Past the last place a match may start: the longest match and a store's overrun.
constexpr int spareBytes = 512;
constexpr int bufferSize = maxWindowSize + runSize + spareBytes;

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

extern uint8_t window[bufferSize];
extern Code literalCode;
extern Code positionCode;
extern Code temporaryCode;
extern uint8_t codeLengths[literalCodes];

// Builds `code` from lengths[0..count-1] (0: unused). False when the lengths do
// not make a complete code.
bool buildCode(Code& code, const uint8_t* lengths, int count);
// A code that gives `symbol` and takes no bit.
void singleSymbolCode(Code& code, int symbol);

// The bits not yet used, the next at bit 63; `count` valid bits, at most 63.
// Bytes past the member's data read as 0 and are counted in `missing`.
struct Bits {
  uint64_t buffer;
  int count;
  int missing;
};

inline uint64_t bigEndian64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return __builtin_bswap64(word);
}

inline void refill(Bits& bits) {
  if (bufferedCount >= 8) {
    int take = (63 - bits.count) >> 3;
    // The bits of the byte after the last one taken land below `count` too;
    // they are the same bits the next refill puts there.
    bits.buffer |= bigEndian64(memberBuffer + bufferIndex) >> bits.count;
    bufferIndex = int16_t(bufferIndex + take);
    bufferedCount = int16_t(bufferedCount - take);
    bits.count += take * 8;
    return;
  }
  while (bits.count <= 55) {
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
  if (length == longCodeMark) [[unlikely]] {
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

// Reads the three tables of a block. False when one is damaged.
bool readBlockTables(const Method& method, Bits& bits);

template <typename Sink>
Outcome decodeMember(const Method& method, int64_t originalSize, Sink& sink) {
  constexpr bool runs = takesRuns<Sink>;
  if (originalSize <= 0) return Outcome::complete;
  const uint32_t mask = uint32_t(method.windowSize - 1);
  const uint32_t positionCodes = uint32_t(method.positionCodes);
  std::memset(window, ' ', size_t(method.windowSize));
  uint8_t* const start = window + method.windowSize;
  uint8_t* const moveAt = start + runSize;
  uint8_t* out = start;
  uint8_t* runFrom = out;  // what a run sink has not been handed yet
  int64_t left = originalSize;
  Bits bits{0, 0, 0};
  uint32_t blockLeft = 0;
  const uint16_t* literals = literalCode.table;
  const uint16_t* positions = positionCode.table;
  Outcome outcome = Outcome::complete;
  for (;;) {
    if (out >= moveAt) {
      if constexpr (runs) {
        sink.span(runFrom, int(out - runFrom));
        if (memberEnded || callEnded.load(std::memory_order_relaxed)) return Outcome::stopped;
      }
      std::memmove(window, out - method.windowSize, size_t(method.windowSize));
      out = start;
      runFrom = out;
    }
    if (blockLeft == 0) {
      blockLeft = getBits(bits, 16);
      if (blockLeft == 0) blockLeft = 65536;
      // A copy, so that `bits` itself never leaves the registers.
      Bits tableBits = bits;
      if (!readBlockTables(method, tableBits)) {
        outcome = Outcome::damaged;
        break;
      }
      bits = tableBits;
      if (ranPastData(bits)) {
        outcome = Outcome::cutShort;
        break;
      }
    }

    // The run without tests per byte, while its margins hold.
    if (bufferedCount >= 16 && left > longestMatch) {
      const uint8_t* in = memberBuffer + bufferIndex;
      const uint8_t* const inLast = in + bufferedCount - 8;  // the last place a refill may read from
      uint64_t buffer = bits.buffer;
      uint32_t count = uint32_t(bits.count);
      uint8_t* const outLast = out + (left - longestMatch < moveAt - out ? left - longestMatch : moveAt - out);
      uint8_t* const runStart = out;
      bool bad = false;
      do {
        // 56 bits or more: a symbol takes at most 16 + 16 + 15.
        buffer |= bigEndian64(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;
        uint32_t entry = literals[buffer >> (64 - literalTableBits)];
        uint32_t length = entry >> 12;
        uint32_t c = entry & 0xFFF;
        if (length == longCodeMark) [[unlikely]] {
          uint32_t found = decodeLongCode(literalCode, buffer);
          length = found >> 16;
          c = found & 0xFFFF;
        }
        buffer <<= length;
        count -= length;
        if (c < 256) {
          *out++ = uint8_t(c);
          if constexpr (!runs) sink.literal(uint8_t(c));
        } else {
          uint32_t p = positions[buffer >> (64 - smallTableBits)];
          uint32_t pLength = p >> 12;
          p &= 0xFFF;
          if (pLength == longCodeMark) [[unlikely]] {
            uint32_t found = decodeLongCode(positionCode, buffer);
            pLength = found >> 16;
            p = found & 0xFFFF;
          }
          buffer <<= pLength;
          count -= pLength;
          if (c >= literalCodes || p >= positionCodes) [[unlikely]] {
            bad = true;
            break;
          }
          uint32_t distance = p;
          if (p >= 2) {
            uint32_t extra = p - 1;
            distance = (1u << extra) + uint32_t(buffer >> (64 - extra));
            buffer <<= extra;
            count -= extra;
          }
          uint32_t matchLength = c - 253;
          copyBehind(out, (distance & mask) + 1, matchLength);
          if constexpr (!runs) sink.span(out, int(matchLength));
          out += matchLength;
        }
        if constexpr (!runs) {
          if (memberEnded || callEnded.load(std::memory_order_relaxed)) {
            --blockLeft;
            break;
          }
        }
      } while (--blockLeft != 0 && out < outLast && in <= inLast);
      int taken = int(in - (memberBuffer + bufferIndex));
      bufferIndex = int16_t(bufferIndex + taken);
      bufferedCount = int16_t(bufferedCount - taken);
      bits.buffer = buffer;
      bits.count = int(count);
      left -= out - runStart;
      if (bad) {
        outcome = Outcome::damaged;
        break;
      }
      if constexpr (!runs) {
        if (memberEnded || callEnded.load(std::memory_order_relaxed)) {
          outcome = left == 0 ? Outcome::complete : Outcome::stopped;
          break;
        }
      }
      continue;
    }

    // One symbol with every test: near the ends of the input, the member or the buffer.
    --blockLeft;
    // A symbol takes at most 16 + 16 + 15 bits.
    if (bits.count < 48) refill(bits);
    int c = decodeWith<literalTableBits>(literals, literalCode, bits);
    if (c < 256) {
      *out++ = uint8_t(c);
      if constexpr (!runs) sink.literal(uint8_t(c));
      --left;
    } else {
      if (c >= literalCodes) {
        outcome = Outcome::damaged;
        break;
      }
      int p = decodeWith<smallTableBits>(positions, positionCode, bits);
      if (p >= method.positionCodes) {
        outcome = Outcome::damaged;
        break;
      }
      uint32_t distance = p < 2 ? uint32_t(p) : (1u << (p - 1)) + getBits(bits, p - 1);
      uint32_t length = uint32_t(c - 253);
      if (int64_t(length) > left) length = uint32_t(left);
      copyBehind(out, (distance & mask) + 1, length);
      if constexpr (!runs) sink.span(out, int(length));
      out += length;
      left -= length;
    }
    if (ranPastData(bits)) {
      outcome = Outcome::cutShort;
      break;
    }
    if (left == 0) break;
    if constexpr (!runs) {
      if (memberEnded || callEnded.load(std::memory_order_relaxed)) {
        outcome = Outcome::stopped;
        break;
      }
    }
  }
  if constexpr (runs) {
    if (out > runFrom) sink.span(runFrom, int(out - runFrom));
  }
  return outcome;
}

}  // namespace lhx
