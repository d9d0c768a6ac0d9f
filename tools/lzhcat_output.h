#pragma once
// lzhcat's output: a 64 KiB buffer that the decoders' sink fills and that is
// written out whenever it is full, the CRC of the member's bytes, the cut at
// the member's size, and the data fork of a MacBinary member. A header of its
// own, so that a fuzz target drives the same sink as the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "archive/archive.h"
#include "decode/larc_decoder.h"
#include "decode/lh1_decoder.h"
#include "decode/lhx_decoder.h"

namespace lzhcat {

// Where the bytes of a flush go; false when they could not be written.
inline bool writeToStandardOutput(const uint8_t* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stdout) == count;
}

constexpr int outputSize = 1 << 16;
inline uint8_t output[outputSize];
inline int outputFill = 0;
// Bytes of the member still to be written: a last match may run past its end.
inline int64_t outputLeft = 0;
inline int64_t outputWritten = 0;
inline uint16_t outputCrc = 0;
inline bool writeFailed = false;
// The part of the member's bytes that is written; the CRC covers them all.
inline int64_t writeFrom = 0;
inline int64_t writeTo = INT64_MAX;
inline bool macBinaryPossible = false;  // its first bytes are yet to be judged
inline int64_t memberSize = 0;
inline bool (*writeOutput)(const uint8_t* bytes, size_t count) = writeToStandardOutput;

constexpr uint16_t crcPolynomial = 0xA001;  // CRC-16 as LZH headers carry it, bits reflected

// Eight tables, so that the CRC takes eight bytes a step.
struct CrcTables {
  uint16_t entries[8][256];
};

constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ crcPolynomial) : uint16_t(crc >> 1);
    tables.entries[0][i] = crc;
  }
  for (int t = 1; t < 8; ++t) {
    for (int i = 0; i < 256; ++i) {
      uint16_t previous = tables.entries[t - 1][i];
      tables.entries[t][i] = uint16_t((previous >> 8) ^ tables.entries[0][previous & 0xFF]);
    }
  }
  return tables;
}

inline constexpr CrcTables crcTables = makeCrcTables();

inline uint16_t updateCrcByTables(uint16_t crc, const uint8_t* bytes, int count) {
  const auto& t = crcTables.entries;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint32_t low = uint32_t(bytes[i] | (bytes[i + 1] << 8)) ^ crc;
    crc = uint16_t(t[7][low & 0xFF] ^ t[6][low >> 8] ^ t[5][bytes[i + 2]] ^ t[4][bytes[i + 3]] ^
                   t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]]);
  }
  for (; i < count; ++i) crc = uint16_t((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)
// Carry-less multiplication folds 64 bytes a step into four 128-bit remainders;
// the tables finish. In the reflected order of the CRC, bit i of a 128-bit
// lane stands for x^(127 - i), so the product of two lanes is x times the
// product of their polynomials, and each constant is x^(n - 1) mod P for a
// shift by x^n.
constexpr uint64_t foldConstant(int n) {
  uint32_t remainder = 1;  // x^0 mod P, P = x^16 + x^15 + x^2 + 1
  for (int k = 0; k < n - 1; ++k) {
    remainder <<= 1;
    if (remainder & 0x10000) remainder ^= 0x18005;
  }
  uint64_t reflected = 0;
  for (int d = 0; d < 16; ++d)
    if (remainder >> d & 1) reflected |= uint64_t(1) << (63 - d);
  return reflected;
}

// Lane 0 holds the higher powers: times x^(n + 64); lane 1 times x^n.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i a, __m128i by) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, by, 0x00), _mm_clmulepi64_si128(a, by, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline uint16_t updateCrcByFolding(uint16_t crc, const uint8_t* bytes, int count) {
  const __m128i by512 = _mm_set_epi64x(int64_t(foldConstant(512)), int64_t(foldConstant(512 + 64)));
  const __m128i by128 = _mm_set_epi64x(int64_t(foldConstant(128)), int64_t(foldConstant(128 + 64)));
  auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
  // The running CRC enters as the first two bytes XORed with it.
  __m128i r0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(crc));
  __m128i r1 = load(16), r2 = load(32), r3 = load(48);
  int i = 64;
  for (; i + 64 <= count; i += 64) {
    r0 = _mm_xor_si128(fold(r0, by512), load(i));
    r1 = _mm_xor_si128(fold(r1, by512), load(i + 16));
    r2 = _mm_xor_si128(fold(r2, by512), load(i + 32));
    r3 = _mm_xor_si128(fold(r3, by512), load(i + 48));
  }
  __m128i r = _mm_xor_si128(fold(r0, by128), r1);
  r = _mm_xor_si128(fold(r, by128), r2);
  r = _mm_xor_si128(fold(r, by128), r3);
  for (; i + 16 <= count; i += 16) r = _mm_xor_si128(fold(r, by128), load(i));
  // The 128-bit remainder stands for the bytes so far; its own CRC is theirs.
  uint8_t remainder[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), r);
  crc = updateCrcByTables(0, remainder, 16);
  return updateCrcByTables(crc, bytes + i, count - i);
}

inline const bool crcFolds = [] {
  __builtin_cpu_init();  // this runs among the static initialisers
  return __builtin_cpu_supports("pclmul") != 0;
}();
#endif

inline uint16_t updateCrc(uint16_t crc, const uint8_t* bytes, int count) {
#if defined(__x86_64__)
  if (count >= 64 && crcFolds) return updateCrcByFolding(crc, bytes, count);
#endif
  return updateCrcByTables(crc, bytes, count);
}

// A MacBinary header at the start of a Mac OS member whose forks fill it exactly.
inline void checkMacBinary(int64_t size) {
  macBinaryPossible = false;
  int64_t dataFork = 0;
  if (outputFill < macBinaryHeaderSize || !macBinaryDataFork(output, size, dataFork)) return;
  writeFrom = macBinaryHeaderSize;
  writeTo = macBinaryHeaderSize + dataFork;
}

// The member's next `count` bytes, in place: into the CRC, and written as far
// as they are wanted.
inline void takeBytes(const uint8_t* bytes, int count) {
  outputCrc = updateCrc(outputCrc, bytes, count);
  int64_t from = std::max<int64_t>(writeFrom, outputWritten);
  int64_t to = std::min<int64_t>(writeTo, outputWritten + count);
  if (from < to && !writeFailed) {
    size_t wanted = size_t(to - from);
    if (!writeOutput(bytes + (from - outputWritten), wanted)) writeFailed = true;
  }
  outputWritten += count;
}

inline void flushOutput() {
  if (macBinaryPossible && outputWritten == 0) checkMacBinary(memberSize);
  takeBytes(output, outputFill);
  outputFill = 0;
}

inline void putByte(uint8_t byte) {
  if (outputLeft <= 0) return;
  output[outputFill++] = byte;
  --outputLeft;
  if (outputFill == outputSize) flushOutput();
}

// The decoders hand their runs to this sink; they are taken where they lie, up
// to the member's size (the -lh1- decoder's last match may run past it), once
// the first bytes of a member that may be a MacBinary file are in the buffer
// and judged.
struct RunSink {
  static constexpr bool takesRuns = true;
  void literal(uint8_t byte) { putByte(byte); }
  void span(const uint8_t* bytes, int count) {
    count = int(std::min<int64_t>(count, std::max<int64_t>(outputLeft, 0)));
    outputLeft -= count;
    while (count > 0 && outputWritten == 0 && macBinaryPossible) {
      int piece = std::min(count, outputSize - outputFill);
      std::memcpy(output + outputFill, bytes, size_t(piece));
      outputFill += piece;
      bytes += piece;
      count -= piece;
      if (outputFill == outputSize) flushOutput();
    }
    if (count == 0) return;
    if (outputFill > 0) flushOutput();
    takeBytes(bytes, count);
  }
  void finish() {}
};

inline void startMember(int64_t size) {
  outputFill = 0;
  outputLeft = size;
  memberSize = size;
  outputWritten = 0;
  outputCrc = 0;
  writeFrom = 0;
  writeTo = INT64_MAX;
  macBinaryPossible = mayHoldMacBinary();
}

}  // namespace lzhcat
