#pragma once
// The LArc methods -lzs- and -lz5-, and the stored -lz4- and PMarc's -pm0-.
// Both packed methods are LZSS whose copies name an absolute place in the
// window rather than a distance back:
//   -lzs-  a 2 KiB window of spaces, the write place starting at 2031; bits most
//          significant first, 1 and 8 bits for a literal, 0, 11 bits of place and
//          4 of length (2 to 17) for a copy.
//   -lz5-  a 4 KiB window with a fixed pattern at the start, the write place at
//          4078; a flag byte before every eight items, its lowest bit first (1 a
//          literal byte, 0 a copy of two bytes: place A + 16 x (B >> 4), length
//          (B & 0Fh) + 3).
// A copy is byte by byte, so it may read what it has just written, or the
// window's byte at the write place itself (the oldest one).
//
// The loop is a template over the sink, as lhx's is, with the same operations
// and the same runs: every byte goes into `window`, the last windowSize bytes
// produced standing right before the next one's place; literal(byte) and
// span(bytes, count) for a copy, or, for a sink that takes runs, spans of up to
// runSize bytes just before the bytes move and at the end. The loop stops
// between items once memberEnded or callEnded is set (a run sink: once a run).
// Data that ends before originalSize bytes ends the member cut short; the item
// that lacks its bytes produces nothing.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/archive.h"
#include "decode/lhx_decoder.h"
#include "decode/runs.h"
#include "util/call_state.h"

namespace larc {

using Outcome = lhx::Outcome;

enum class Method : uint8_t { lzs, lz5 };

// False for any method text other than -lzs- and -lz5-.
bool methodFor(std::string_view method, Method& result);
// -lz4- and -pm0-: the member's data is its content, as for -lh0-.
bool storedMethod(std::string_view method);

constexpr int lzsWindowSize = 2048;
constexpr int lzsStart = lzsWindowSize - 17;
constexpr int lzsLongest = 17;
constexpr int lz5WindowSize = 4096;
constexpr int lz5Start = lz5WindowSize - 18;
constexpr int lz5Longest = 18;
// Bytes produced between two moves of the buffer.
constexpr int runSize = 1 << 16;
// Past the last place an item may start: a group of eight copies and a store's
// overrun.
constexpr int spareBytes = 256;
constexpr int bufferSize = lz5WindowSize + runSize + spareBytes;

// One member decodes at a time: the -lh5- family's buffer serves.
static_assert(bufferSize <= lhx::bufferSize);
inline uint8_t* const window = lhx::window;

// The -lz5- window as it stands at the start, oldest byte first (the one at the
// write place), so that it goes before the first byte's place as it is.
extern const uint8_t* const lz5StartWindow;

// The window's byte `place` names, as a distance back from the next byte's
// place `at` (both 0 to size - 1): 1 to size, the place at the write position
// itself being size bytes back.
inline uint32_t distanceTo(uint32_t at, uint32_t place, uint32_t mask) { return ((at - place - 1) & mask) + 1; }

// The next byte's place in the buffer, and in the ring: `origin` plus the
// offset into the buffer, modulo the window's size (it moves with the bytes).
struct Output {
  uint8_t* out;
  uint8_t* runFrom;  // what a run sink has not been handed yet
  uint32_t origin;
};

template <typename Sink, int windowSize>
inline bool moveIfDue(Output& o, Sink& sink) {
  uint8_t* const start = window + windowSize;
  if (o.out < start + runSize) return true;
  if constexpr (takesRuns<Sink>) {
    sink.span(o.runFrom, int(o.out - o.runFrom));
    if (memberEnded || callEnded.load(std::memory_order_relaxed)) return false;
  }
  std::memmove(window, o.out - windowSize, size_t(windowSize));
  o.origin += uint32_t(o.out - start);
  o.out = start;
  o.runFrom = start;
  return true;
}

// An item at `out`, whose ring place is `origin` plus its offset into the
// buffer; the place after it.
template <typename Sink>
inline uint8_t* literalAt(uint8_t* out, uint8_t byte, Sink& sink) {
  *out = byte;
  if constexpr (!takesRuns<Sink>) sink.literal(byte);
  return out + 1;
}

template <typename Sink>
inline uint8_t* copyAt(uint8_t* out, uint32_t origin, uint32_t place, uint32_t length, uint32_t mask, Sink& sink) {
  copyBehind(out, distanceTo(uint32_t(out - window) + origin, place, mask), length);
  if constexpr (!takesRuns<Sink>) sink.span(out, int(length));
  return out + length;
}

// An item of the careful path, near the ends of the input, the member or the
// buffer: a copy is cut at the member's size.
template <typename Sink>
inline void putLiteral(Output& o, Sink& sink, uint8_t byte, int64_t& left) {
  o.out = literalAt(o.out, byte, sink);
  --left;
}

template <typename Sink>
inline void putCopy(Output& o, Sink& sink, uint32_t place, uint32_t length, uint32_t mask, int64_t& left) {
  if (int64_t(length) > left) length = uint32_t(left);
  o.out = copyAt(o.out, o.origin, place, length, mask, sink);
  left -= length;
}

// A sink that takes an item at a time may have ended the member or the call.
template <typename Sink>
inline bool stopAfterItem() {
  if constexpr (takesRuns<Sink>) {
    return false;
  } else {
    return memberEnded || callEnded.load(std::memory_order_relaxed);
  }
}

// What a run sink has not been handed yet, at the end.
template <typename Sink>
inline void finishRuns(Output& o, Sink& sink) {
  if constexpr (takesRuns<Sink>) {
    if (o.out > o.runFrom) sink.span(o.runFrom, int(o.out - o.runFrom));
  }
}

// The member's next packed byte; false once the data is used up (the member is
// then not ended, as fetchMemberData would once nothing is left).
inline bool takeByte(uint8_t& byte) {
  if (bufferedCount == 0 && (packedRemaining <= 0 || !fetchMemberData())) return false;
  byte = memberBuffer[bufferIndex];
  ++bufferIndex;
  --bufferedCount;
  return true;
}

template <typename Sink>
Outcome decodeLz5(int64_t originalSize, Sink& sink) {
  constexpr uint32_t mask = lz5WindowSize - 1;
  constexpr int groupBytes = 17;  // a flag and eight copies
  constexpr int groupOutput = 8 * lz5Longest;
  std::memcpy(window, lz5StartWindow, lz5WindowSize);
  uint8_t* const start = window + lz5WindowSize;
  Output o{start, start, uint32_t(lz5Start - lz5WindowSize)};
  int64_t left = originalSize;
  uint32_t flags = 0;  // the group's flags still to use, above a 1 that marks their end
  Outcome outcome = Outcome::complete;
  while (left > 0) {
    if (!moveIfDue<Sink, lz5WindowSize>(o, sink)) return Outcome::stopped;

    // Whole groups without a test per item, while their margins hold.
    if (flags <= 1 && bufferedCount >= groupBytes && left > groupOutput) {
      const uint8_t* in = memberBuffer + bufferIndex;
      const uint8_t* const inLast = in + bufferedCount - groupBytes;
      uint8_t* out = o.out;
      uint8_t* const outLast = out + (left - groupOutput < start + runSize - out ? left - groupOutput : start + runSize - out);
      const uint32_t origin = o.origin;
      bool stopped = false;
      do {
        uint32_t groupFlags = *in++;
        for (int item = 0; item < 8; ++item, groupFlags >>= 1) {
          if (groupFlags & 1) {
            out = literalAt(out, *in++, sink);
          } else {
            uint32_t a = in[0];
            uint32_t b = in[1];
            in += 2;
            out = copyAt(out, origin, a | (b & 0xF0) << 4, (b & 0x0F) + 3, mask, sink);
          }
          if (stopAfterItem<Sink>()) {
            stopped = true;
            break;
          }
        }
      } while (!stopped && out < outLast && in <= inLast);
      // A member the sink ended has no bytes buffered any more.
      if (!memberEnded) {
        int taken = int(in - (memberBuffer + bufferIndex));
        bufferIndex = int16_t(bufferIndex + taken);
        bufferedCount = int16_t(bufferedCount - taken);
      }
      left -= out - o.out;
      o.out = out;
      if (stopped) return left == 0 ? Outcome::complete : Outcome::stopped;
      continue;
    }

    // One item with every test: near the ends of the input, the member or the buffer.
    if (flags <= 1) {
      uint8_t byte = 0;
      if (!takeByte(byte)) {
        outcome = Outcome::cutShort;
        break;
      }
      flags = 0x100u | byte;
    }
    bool literal = flags & 1;
    flags >>= 1;
    if (literal) {
      uint8_t byte = 0;
      if (!takeByte(byte)) {
        outcome = Outcome::cutShort;
        break;
      }
      putLiteral(o, sink, byte, left);
    } else {
      uint8_t a = 0, b = 0;
      if (!takeByte(a) || !takeByte(b)) {
        outcome = Outcome::cutShort;
        break;
      }
      putCopy(o, sink, a | uint32_t(b & 0xF0) << 4, uint32_t(b & 0x0F) + 3, mask, left);
    }
    if (left > 0 && stopAfterItem<Sink>()) return Outcome::stopped;
  }
  finishRuns(o, sink);
  return outcome;
}

template <typename Sink>
Outcome decodeLzs(int64_t originalSize, Sink& sink) {
  constexpr uint32_t mask = lzsWindowSize - 1;
  constexpr int itemBits = 16;  // a copy: 1 + 11 + 4
  std::memset(window, ' ', lzsWindowSize);
  uint8_t* const start = window + lzsWindowSize;
  Output o{start, start, uint32_t(lzsStart - lzsWindowSize)};
  int64_t left = originalSize;
  lhx::Bits bits{0, 0, 0};
  Outcome outcome = Outcome::complete;
  while (left > 0) {
    if (!moveIfDue<Sink, lzsWindowSize>(o, sink)) return Outcome::stopped;

    // Items without a test of the input or the output, while their margins hold.
    if (bufferedCount >= 16 && left > 3 * lzsLongest) {
      const uint8_t* in = memberBuffer + bufferIndex;
      const uint8_t* const inLast = in + bufferedCount - 8;  // the last place a refill may read from
      uint64_t buffer = bits.buffer;
      uint32_t count = uint32_t(bits.count);
      uint8_t* out = o.out;
      uint8_t* const outLast = out + (left - 3 * lzsLongest < start + runSize - out ? left - 3 * lzsLongest : start + runSize - out);
      const uint32_t origin = o.origin;
      bool stopped = false;
      do {
        // 56 bits or more: three items of up to 16.
        buffer |= lhx::bigEndian64(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;
        for (int item = 0; item < 3; ++item) {
          if (buffer >> 63) {
            out = literalAt(out, uint8_t(buffer >> 55), sink);
            buffer <<= 9;
            count -= 9;
          } else {
            uint32_t place = uint32_t(buffer >> 52) & mask;
            uint32_t length = (uint32_t(buffer >> 48) & 0x0F) + 2;
            buffer <<= itemBits;
            count -= itemBits;
            out = copyAt(out, origin, place, length, mask, sink);
          }
          if (stopAfterItem<Sink>()) {
            stopped = true;
            break;
          }
        }
      } while (!stopped && out < outLast && in <= inLast);
      // A member the sink ended has no bytes buffered any more.
      if (!memberEnded) {
        int taken = int(in - (memberBuffer + bufferIndex));
        bufferIndex = int16_t(bufferIndex + taken);
        bufferedCount = int16_t(bufferedCount - taken);
      }
      bits.buffer = buffer;
      bits.count = int(count);
      left -= out - o.out;
      o.out = out;
      if (stopped) return left == 0 ? Outcome::complete : Outcome::stopped;
      continue;
    }

    // One item with every test.
    if (bits.count < itemBits) lhx::refill(bits);
    bool literal = bits.buffer >> 63;
    int itemLength = literal ? 9 : itemBits;
    uint32_t item = lhx::getBits(bits, itemLength);
    if (lhx::ranPastData(bits)) {
      outcome = Outcome::cutShort;
      break;
    }
    if (literal) {
      putLiteral(o, sink, uint8_t(item), left);
    } else {
      putCopy(o, sink, (item >> 4) & mask, (item & 0x0F) + 2, mask, left);
    }
    if (left > 0 && stopAfterItem<Sink>()) return Outcome::stopped;
  }
  finishRuns(o, sink);
  return outcome;
}

template <typename Sink>
Outcome decodeMember(Method method, int64_t originalSize, Sink& sink) {
  if (originalSize <= 0) return Outcome::complete;
  return method == Method::lzs ? decodeLzs(originalSize, sink) : decodeLz5(originalSize, sink);
}

}  // namespace larc
