#pragma once
// Crafting -lh4- to -lh7- packed data for tests: a bit writer and the pieces of a
// block (count, the three tables, symbols), so that a test can put any field at
// its limits.
#include <array>
#include <cstdint>
#include <vector>

struct LhxBits {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits of the last byte
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
};

// Canonical codes of the lengths (code, length) per symbol, as the decoder builds them.
inline std::vector<std::pair<uint32_t, int>> canonicalCodes(const std::vector<int>& lengths) {
  int count[17] = {};
  for (int l : lengths) ++count[l];
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    next[l] = code;
    code = (code + uint32_t(count[l])) << 1;
  }
  std::vector<std::pair<uint32_t, int>> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] > 0) codes[s] = {next[lengths[s]]++, lengths[s]};
  }
  return codes;
}

struct LhxCode {
  std::vector<std::pair<uint32_t, int>> codes;
  int single = -1;  // a code of one symbol: nothing is written for it
  void write(LhxBits& bits, int symbol) const {
    if (single >= 0) return;
    bits.put(codes.at(size_t(symbol)).first, codes.at(size_t(symbol)).second);
  }
};

// A length as 3 bits, from 7 on continued by ones and a 0.
inline void putCodeLength(LhxBits& bits, int length) {
  if (length < 7) {
    bits.put(uint32_t(length), 3);
    return;
  }
  bits.put(7, 3);
  for (int i = 7; i < length; ++i) bits.put(1, 1);
  bits.put(0, 1);
}

inline LhxCode singleCode(LhxBits& bits, int countBits, int symbol) {
  bits.put(0, countBits);
  bits.put(uint32_t(symbol), countBits);
  LhxCode code;
  code.single = symbol;
  return code;
}

// The temporary or position table from lengths (the zero run after the third
// temporary length is written as `zeroRun`).
inline LhxCode lengthsCode(LhxBits& bits, int countBits, const std::vector<int>& lengths, int alphabet,
                           bool temporary, int zeroRun = 0) {
  int n = int(lengths.size());
  bits.put(uint32_t(n), countBits);
  for (int i = 0; i < n; ++i) {
    putCodeLength(bits, lengths[size_t(i)]);
    if (temporary && i == 2) {
      bits.put(uint32_t(zeroRun), 2);
      i += zeroRun;
    }
  }
  std::vector<int> all(size_t(alphabet), 0);
  for (int i = 0; i < n && i < alphabet; ++i) all[size_t(i)] = lengths[size_t(i)];
  return LhxCode{canonicalCodes(all), -1};
}

// Temporary lengths that make a complete code: 4 bits for 0-12, 5 for 13-18.
inline std::vector<int> everyTemporaryLength() {
  std::vector<int> lengths(19, 4);
  for (int i = 13; i < 19; ++i) lengths[size_t(i)] = 5;
  return lengths;
}

// The literal/length table: each length sent as its temporary symbol (zeros one by one).
inline LhxCode literalLengthsCode(LhxBits& bits, const LhxCode& temporary, const std::vector<int>& lengths) {
  int n = int(lengths.size());
  while (n > 0 && lengths[size_t(n - 1)] == 0) --n;
  bits.put(uint32_t(n), 9);
  for (int i = 0; i < n; ++i) temporary.write(bits, lengths[size_t(i)] == 0 ? 0 : lengths[size_t(i)] + 2);
  std::vector<int> all(510, 0);
  for (int i = 0; i < n; ++i) all[size_t(i)] = lengths[size_t(i)];
  return LhxCode{canonicalCodes(all), -1};
}

// A match: length 3-256 and distance, with the position code and its extra bits.
inline void putMatch(LhxBits& bits, const LhxCode& literal, const LhxCode& position, int length, uint32_t distance) {
  literal.write(bits, length + 253);
  // Distances 2^(p-1) to 2^p - 1 have position code p (0 and 1 their own).
  int p = int(distance);
  if (distance >= 2) {
    p = 1;
    while ((distance >> p) != 0) ++p;
  }
  position.write(bits, p);
  if (p >= 2) bits.put(distance - (1u << (p - 1)), p - 1);
}

// A complete literal/length code: 8 bits for symbols 0 and 1, 9 for the rest.
inline std::vector<int> everyLiteralLength() {
  std::vector<int> lengths(510, 9);
  lengths[0] = lengths[1] = 8;
  return lengths;
}

// A complete position code over np symbols.
inline std::vector<int> everyPositionLength(int np) {
  if (np == 14) {
    std::vector<int> lengths(14, 4);
    lengths[0] = lengths[1] = 3;
    return lengths;
  }
  if (np == 16) return std::vector<int>(16, 4);
  std::vector<int> lengths(17, 4);
  lengths[15] = lengths[16] = 5;
  return lengths;
}

struct FullBlock {
  LhxCode literal, position;
};

// A block header with full tables for the method.
inline FullBlock fullTables(LhxBits& bits, uint32_t count, int np, int pbit) {
  bits.put(count, 16);
  LhxCode temporary = lengthsCode(bits, 5, everyTemporaryLength(), 19, true);
  LhxCode literal = literalLengthsCode(bits, temporary, everyLiteralLength());
  LhxCode position = lengthsCode(bits, pbit, everyPositionLength(np), np, false);
  return {literal, position};
}
