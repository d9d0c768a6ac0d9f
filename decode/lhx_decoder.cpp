// The -lh4- to -lh7- decoder: its buffer and tables, and reading a block's code
// lengths into tables (the decoding loop itself is in lhx_decoder.h).
#include "decode/lhx_decoder.h"

#include <cstring>

namespace lhx {

uint8_t window[bufferSize];
// Kept between blocks, so readLiteralCode must clear it before each use.
uint8_t codeLengths[literalCodes];

namespace {

uint16_t literalTable[1 << literalTableBits];
uint16_t positionTable[1 << smallTableBits];
uint16_t temporaryTable[1 << smallTableBits];

constexpr int temporaryCountBits = 5;
constexpr int literalCountBits = 9;
// After this many temporary lengths comes a 2-bit run of zero lengths.
constexpr int temporaryRunIndex = 3;

// A length sent as 3 bits, 7 and up continued by one 1 bit per step; 0xFF once
// it would pass the longest code.
int readCodeLength(Bits& bits) {
  int length = int(getBits(bits, 3));
  if (length == 7) {
    // The 0 bit that ends the continuation is consumed too: 111 then 110 gives 9. A first value of
    // 6 or less has no such bit.
    while (getBits(bits, 1) == 1) {
      if (++length > longestCode) return 0xFF;
    }
  }
  return length;
}

bool readTemporaryCode(Bits& bits) {
  int n = int(getBits(bits, temporaryCountBits));
  // A count of 0 means that one symbol number follows in place of a list of lengths.
  if (n == 0) {
    singleSymbolCode(temporaryCode, int(getBits(bits, temporaryCountBits)));
    return true;
  }
  if (n > temporaryCodes) return false;
  uint8_t lengths[temporaryCodes] = {};
  int i = 0;
  while (i < n) {
    int length = readCodeLength(bits);
    if (length > longestCode) return false;
    lengths[i++] = uint8_t(length);
    if (i == temporaryRunIndex) {
      // The run is read as soon as three lengths are in, even when n is 3. It may carry i past n,
      // which simply ends the loop; the bound on temporaryCodes keeps it inside the array.
      int zeros = int(getBits(bits, 2));
      while (zeros-- > 0 && i < temporaryCodes) lengths[i++] = 0;
    }
  }
  return buildCode(temporaryCode, lengths, temporaryCodes);
}

bool readLiteralCode(Bits& bits) {
  int n = int(getBits(bits, literalCountBits));
  if (n == 0) {
    singleSymbolCode(literalCode, int(getBits(bits, literalCountBits)));
    return true;
  }
  if (n > literalCodes) return false;
  std::memset(codeLengths, 0, sizeof codeLengths);
  int i = 0;
  while (i < n) {
    if (bits.count < longestCode) refill(bits);
    int c = decodeSymbol(temporaryCode, bits);
    if (c <= 2) {
      // Symbol 0 skips one length, 1 skips 3 to 18 and 2 skips 20 to 531. Such a run may pass n,
      // but not the end of the array.
      int run = c == 0 ? 1 : c == 1 ? int(getBits(bits, 4)) + 3 : int(getBits(bits, literalCountBits)) + 20;
      if (i + run > literalCodes) return false;
      i += run;  // the lengths are 0 already
    } else {
      // Symbols from 3 up stand for a length two less, so 3 means a 1-bit code.
      if (c - 2 > longestCode) return false;
      codeLengths[i++] = uint8_t(c - 2);
    }
  }
  return buildCode(literalCode, codeLengths, literalCodes);
}

bool readPositionCode(const Method& method, Bits& bits) {
  int n = int(getBits(bits, method.positionCountBits));
  if (n == 0) {
    singleSymbolCode(positionCode, int(getBits(bits, method.positionCountBits)));
    return true;
  }
  if (n > method.positionCodes) return false;
  uint8_t lengths[maxPositionCodes] = {};
  for (int i = 0; i < n; ++i) {
    int length = readCodeLength(bits);
    if (length > longestCode) return false;
    lengths[i] = uint8_t(length);
  }
  return buildCode(positionCode, lengths, method.positionCodes);
}

}  // namespace

Code literalCode{literalTable, literalTableBits, {}, {}, {}, {}};
Code positionCode{positionTable, smallTableBits, {}, {}, {}, {}};
Code temporaryCode{temporaryTable, smallTableBits, {}, {}, {}, {}};

// An unknown method leaves result as it was. The last field is the width of the position count: 4
// bits reach 15, enough for 14 codes, while 16 and 17 codes need 5.
bool methodFor(std::string_view method, Method& result) {
  if (method == "-lh4-") {
    result = Method{1 << 12, 14, 4};
  } else if (method == "-lh5-") {
    result = Method{1 << 13, 14, 4};
  } else if (method == "-lh6-") {
    result = Method{1 << 15, 16, 5};
  } else if (method == "-lh7-") {
    result = Method{1 << 16, 17, 5};
  } else {
    return false;
  }
  return true;
}

void singleSymbolCode(Code& code, int symbol) {
  // The upper four bits, where buildCode puts a code's length, stay 0: the only symbol takes no
  // bits of input.
  uint16_t entry = uint16_t(symbol & 0xFFF);
  for (int i = 0; i < 1 << code.tableBits; ++i) code.table[i] = entry;
}

bool buildCode(Code& code, const uint8_t* lengths, int count) {
  uint16_t perLength[longestCode + 1] = {};
  for (int s = 0; s < count; ++s) {
    if (lengths[s] > longestCode) return false;
    ++perLength[lengths[s]];
  }
  uint32_t space = 0;
  for (int length = 1; length <= longestCode; ++length) space += uint32_t(perLength[length]) << (longestCode - length);
  // The lengths must fill the code space exactly, as 1, 2, 2 do with a half and two quarters. That
  // also means every table entry gets written below, so none is left from the previous block.
  // All-zero lengths are refused here, and code is still unchanged at this point.
  if (space != 1u << longestCode) return false;

  uint16_t nextCode[longestCode + 1];
  uint32_t codeValue = 0;
  uint16_t index = 0;
  // Codes are numbered by length, then by symbol. Lengths 2, 1, 3, 3 for symbols 0 to 3 give first
  // codes 0, 2, 6 and first indexes 0, 1, 2 for lengths 1 to 3, so sorted becomes 1, 0, 2, 3.
  for (int length = 1; length <= longestCode; ++length) {
    code.firstCode[length] = uint16_t(codeValue);
    code.lengthCount[length] = perLength[length];
    code.firstIndex[length] = index;
    nextCode[length] = uint16_t(codeValue);
    index = uint16_t(index + perLength[length]);
    codeValue = (codeValue + perLength[length]) << 1;
  }
  uint16_t place[longestCode + 1];
  for (int length = 1; length <= longestCode; ++length) place[length] = code.firstIndex[length];

  const int bitsIndex = code.tableBits;
  for (int s = 0; s < count; ++s) {
    int length = lengths[s];
    if (length == 0) continue;
    code.sorted[place[length]++] = uint16_t(s);
    uint32_t value = nextCode[length]++;
    if (length <= bitsIndex) {
      // Symbol in the low 12 bits, length above: symbol 5 with 3 bits is 0x3005. The entry is
      // repeated for every value of the index bits after the code.
      uint16_t entry = uint16_t(s | (length << 12));
      uint32_t first = value << (bitsIndex - length);
      uint32_t count = 1u << (bitsIndex - length);
      uint16_t* range = code.table + first;
      if (count >= 8) {
        // Eight entries a store: the ranges of a canonical code are aligned to their size.
        uint16_t eight[8] = {entry, entry, entry, entry, entry, entry, entry, entry};
        for (uint32_t i = 0; i < count; i += 8) std::memcpy(range + i, eight, sizeof eight);
      } else {
        for (uint32_t i = 0; i < count; ++i) range[i] = entry;
      }
    } else {
      // Long codes with the same leading bits share this entry; decodeLongCode tells them apart.
      code.table[value >> (length - bitsIndex)] = uint16_t(longCodeMark << 12);
    }
  }
  return true;
}

// Returns the symbol in the low 16 bits and the code's length above them. Shorter lengths need no
// test, as those codes have table entries of their own.
uint32_t decodeLongCode(const Code& code, uint64_t buffer) {
  uint32_t next = uint32_t(buffer >> (64 - longestCode));
  for (int length = code.tableBits + 1; length <= longestCode; ++length) {
    uint32_t value = next >> (longestCode - length);
    // Unsigned, so a value below the first code wraps to a large offset and one comparison checks
    // both ends.
    uint32_t offset = value - code.firstCode[length];
    if (offset < code.lengthCount[length]) return code.sorted[code.firstIndex[length] + offset] | (uint32_t(length) << 16);
  }
  return uint32_t(longestCode) << 16;  // not reached for a complete code
}

bool readBlockTables(const Method& method, Bits& bits) {
  // The order is that of the input, and the literal lengths are themselves coded with the
  // temporary code. A failure stops the reading, with the codes built before it already replaced.
  return readTemporaryCode(bits) && readLiteralCode(bits) && readPositionCode(method, bits);
}

}  // namespace lhx
