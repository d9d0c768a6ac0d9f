// The -lh4- to -lh7- decoder on crafted packed data: single-symbol tables, the
// longest codes, a block count of 0, matches over the window's start and across
// its end, the position codes' extra bits, and damaged tables and data.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "decode/lhx_decoder.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/lhx_encoder.h"
#include "tests/support/fake_call.h"

namespace {

// The bytes are kept whatever the outcome, so a test can check what was handed out before a member
// ended as cut short or damaged.
struct Decoded {
  lhx::Outcome outcome;
  std::vector<uint8_t> bytes;
};

// Keeps what it is handed, and checks that every span is one match's and lies
// in the decoder's buffer.
struct CheckingSink {
  // Not owned: it points at the caller's vector, which must outlive the sink.
  std::vector<uint8_t>* out;
  int windowSize;
  int spans = 0;
  void literal(uint8_t byte) { out->push_back(byte); }
  void span(const uint8_t* bytes, int count) {
    EXPECT_GE(count, 1);
    EXPECT_LE(count, lhx::longestMatch);
    // A span may not start in the buffer's first windowSize bytes. Its end may touch the buffer's
    // end but not pass it.
    EXPECT_GE(bytes, lhx::window + windowSize);
    EXPECT_LE(bytes + count, lhx::window + lhx::bufferSize);
    out->insert(out->end(), bytes, bytes + count);
    ++spans;
  }
};

class LhxDecoder : public ::testing::Test {
 protected:
  void SetUp() override { startFakeCall(); }
  void TearDown() override {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // Runs one member through the decoder: the archive is opened and the member's data begun before
  // decodeMember, which draws on that shared state. The checks here are EXPECTs, so a failed step
  // is reported and the run goes on.
  Decoded decode(const std::string& method, const std::vector<uint8_t>& packed, int64_t originalSize) {
    EXPECT_TRUE(openOneMember(scratch, {.method = method, .data = packed, .originalSize = originalSize}));
    beginMemberData();
    lhx::Method m{};
    EXPECT_TRUE(lhx::methodFor(method, m));
    Decoded result{lhx::Outcome::complete, {}};
    CheckingSink sink{&result.bytes, m.windowSize};
    result.outcome = lhx::decodeMember(m, originalSize, sink);
    // The sink is gone after the return, so its span count is saved here. The next decode
    // overwrites it.
    lastSpans = sink.spans;
    return result;
  }
  ScratchFolder scratch;
  int lastSpans = 0;
};

// The bytes a run of literals and matches gives, over a window of spaces.
struct WindowModel {
  std::vector<uint8_t> window;
  uint32_t w = 0;
  std::vector<uint8_t> out;
  explicit WindowModel(int size) : window(size_t(size), ' ') {}
  void put(uint8_t byte) {
    window[w] = byte;
    w = (w + 1) % uint32_t(window.size());
    out.push_back(byte);
  }
  // Distance 0 is the byte just written. At w = 0 in a 4096-byte window that is place 4095, still
  // a space. Copying byte by byte through put lets an overlapping match read its own output:
  // distance 0 repeats the last byte `length` times.
  void match(int length, uint32_t distance) {
    uint32_t size = uint32_t(window.size());
    // Adding size first and reducing the distance keeps the unsigned sum from going below 0. The
    // reduction matters for -lh4-, whose last position code reaches 8191 in a window of 4096:
    // distance 4096 acts as 0.
    uint32_t from = (w + size - distance % size - 1) % size;
    for (int k = 0; k < length; ++k, from = (from + 1) % size) put(window[from]);
  }
};

TEST_F(LhxDecoder, ThreeCountFieldsOfZeroGiveMatchesOfSpacesAndTheLastIsCut) {
  LhxBits bits;
  // Three symbols of 8 bytes would give 24, but the member is 20 long, so the third match must
  // stop after 4. One-symbol codes take no bits and position code 0 has no extra bits, so nothing
  // follows the tables.
  bits.put(3, 16);
  singleCode(bits, 5, 0);
  singleCode(bits, 9, 261);  // a match of 8
  singleCode(bits, 4, 0);    // at distance 0
  Decoded d = decode("-lh5-", bits.bytes, 20);
  EXPECT_EQ(d.outcome, lhx::Outcome::complete);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), std::string(20, ' '));
}

TEST_F(LhxDecoder, BlockCountZeroMeans65536SymbolsAndTheNextBlockIsNotByteAligned) {
  LhxBits bits;
  // The x symbols take no bits, so the first block is only its header: 16 + 10 + 18 + 8 = 52 bits.
  // The second count therefore starts 4 bits into the seventh byte, and a decoder that skipped to
  // a whole byte would misread it.
  bits.put(0, 16);
  singleCode(bits, 5, 0);
  singleCode(bits, 9, 'x');
  singleCode(bits, 4, 0);
  bits.put(10, 16);  // 52 bits in: the second block starts inside a byte
  singleCode(bits, 5, 0);
  singleCode(bits, 9, 'y');
  singleCode(bits, 4, 0);
  Decoded d = decode("-lh5-", bits.bytes, 65546);
  EXPECT_EQ(d.outcome, lhx::Outcome::complete);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), std::string(65536, 'x') + std::string(10, 'y'));
}

TEST_F(LhxDecoder, FirstMatchOfEachMethodReachesBackOverTheWindowStartIntoSpaces) {
  struct Row {
    const char* method;
    int pbit;
    // Only 0 or 1: these distances are their own position codes without extra bits, so the value
    // can go straight into the one-symbol table.
    int distance;
  } rows[] = {{"-lh4-", 4, 0}, {"-lh5-", 4, 1}, {"-lh6-", 5, 0}, {"-lh7-", 5, 1}};
  for (const Row& row : rows) {
    LhxBits bits;
    bits.put(2, 16);
    LhxCode temporary = lengthsCode(bits, 5, everyTemporaryLength(), 19, true);
    std::vector<int> lengths(510, 0);
    // Two codes of 1 bit make a complete code: '!' gets 0 and 261, the higher symbol, gets 1.
    lengths['!'] = 1;
    lengths[261] = 1;  // a match of 8
    LhxCode literal = literalLengthsCode(bits, temporary, lengths);
    singleCode(bits, row.pbit, row.distance);
    LhxCode position;
    position.single = row.distance;
    putMatch(bits, literal, position, 8, uint32_t(row.distance));
    literal.write(bits, '!');
    // Eight spaces from the match and the '!' make 9. With distance 1 the match starts two places
    // back, and after two bytes reads spaces it has written itself.
    Decoded d = decode(row.method, bits.bytes, 9);
    EXPECT_EQ(d.outcome, lhx::Outcome::complete) << row.method;
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "        !") << row.method;
  }
}

TEST_F(LhxDecoder, CodesOfEveryLengthUpToSixteenBits) {
  LhxBits bits;
  std::vector<int> lengths(510, 0);
  // 1 to 15 bits for 'A' to 'O', 16 bits for 'P' and 'Q': a complete code.
  for (int k = 0; k < 15; ++k) lengths[size_t('A' + k)] = k + 1;
  // The second 16-bit code fills the last gap: 1/2 + 1/4 + ... + 1/32768 + 2/65536 = 1. 'A' is a
  // single 0 and 'Q' is sixteen ones.
  lengths['P'] = lengths['Q'] = 16;
  // The 17 letters are written twice, from the longest code to the shortest and back, so the data
  // also ends on a 16-bit code.
  bits.put(34, 16);
  LhxCode temporary = lengthsCode(bits, 5, everyTemporaryLength(), 19, true);
  LhxCode literal = literalLengthsCode(bits, temporary, lengths);
  singleCode(bits, 5, 0);
  std::string expected;
  for (char c = 'Q'; c >= 'A'; --c) {
    literal.write(bits, c);
    expected += c;
  }
  for (char c = 'A'; c <= 'Q'; ++c) {
    literal.write(bits, c);
    expected += c;
  }
  Decoded d = decode("-lh6-", bits.bytes, int64_t(expected.size()));
  EXPECT_EQ(d.outcome, lhx::Outcome::complete);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), expected);
}

// Literals, then matches with every position code the method has.
TEST_F(LhxDecoder, MatchesOfEveryPositionCodeAndAcrossTheWindowEnd) {
  struct Row {
    const char* method;
    int windowSize, np, pbit;
  } rows[] = {{"-lh4-", 4096, 14, 4}, {"-lh5-", 8192, 14, 4}, {"-lh6-", 32768, 16, 5}, {"-lh7-", 65536, 17, 5}};
  for (const Row& row : rows) {
    std::vector<uint32_t> distances = {0, 1, 2, 3};
    // The first and last distance of each code: p = 5 gives 16 and 31, with extra bits all 0 and
    // all 1.
    for (int p = 2; p < row.np; ++p) {
      distances.push_back(1u << (p - 1));
      distances.push_back((1u << p) - 1);
    }
    // Place 4091 for -lh4-, where the first match has length 3 + 4091 % 254 = 30 and so runs over
    // the end at 4096.
    int literalCount = row.windowSize - 5;  // the matches cross the window's end
    uint32_t symbols = uint32_t(literalCount) + uint32_t(distances.size());
    LhxBits bits;
    WindowModel model(row.windowSize);
    uint32_t seed = 7;
    uint32_t written = 0;
    while (written < symbols) {
      // The count field has 16 bits and 0 would mean 65536, so a block stops at 65535. Only -lh7-
      // needs two: 65531 literals and 34 matches are 65565 symbols, leaving 30 for the second
      // block.
      uint32_t count = std::min<uint32_t>(symbols - written, 65535);
      FullBlock block = fullTables(bits, count, row.np, row.pbit);
      for (uint32_t k = 0; k < count; ++k, ++written) {
        if (written < uint32_t(literalCount)) {
          seed = seed * 1103515245u + 12345u;
          uint8_t byte = uint8_t(seed >> 16);
          block.literal.write(bits, byte);
          model.put(byte);
        } else {
          uint32_t distance = distances[written - uint32_t(literalCount)];
          // Stays within the lengths a match can have, 3 to 256.
          int length = 3 + int(written % 254);
          putMatch(bits, block.literal, block.position, length, distance);
          model.match(length, distance);
        }
      }
    }
    const std::vector<uint8_t>& expected = model.out;
    Decoded d = decode(row.method, bits.bytes, int64_t(expected.size()));
    EXPECT_EQ(d.outcome, lhx::Outcome::complete) << row.method;
    ASSERT_EQ(d.bytes.size(), expected.size()) << row.method;
    // Compared as a bool, so that a mismatch does not print both vectors.
    EXPECT_TRUE(d.bytes == expected) << row.method;
    // Must come before the second decode below, which replaces lastSpans.
    EXPECT_EQ(lastSpans, int(distances.size())) << row.method << ": one span a match";

    // The same data cut short: a prefix, and the member ends as cut short.
    std::vector<uint8_t> cut(bits.bytes.begin(), bits.bytes.end() - 40);
    // The 40 bytes removed are 320 bits, and a match here takes at most 9 + 5 + 15 = 29, so whole
    // matches are missing and the output must be shorter.
    Decoded c = decode(row.method, cut, int64_t(expected.size()));
    EXPECT_EQ(c.outcome, lhx::Outcome::cutShort) << row.method;
    ASSERT_LT(c.bytes.size(), expected.size());
    // Only the last symbol may have taken bits that were not there.
    size_t reliable = c.bytes.size() > 256 ? c.bytes.size() - 256 : 0;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.begin() + long(reliable), expected.begin())) << row.method;
  }
}

TEST_F(LhxDecoder, TheTemporaryZeroRunIsReadAfterTheThirdLengthOnly) {
  // n = 3: lengths 1, 2, 2 and a zero run of 2 bits.
  LhxBits three;
  three.put(4, 16);
  // The run goes past the count of 3, but its two bits are still in the data. Left unread, they
  // would shift the literal table that follows.
  lengthsCode(three, 5, {1, 2, 2}, 19, true, 2);
  singleCode(three, 9, 'Q');
  singleCode(three, 4, 0);
  Decoded d = decode("-lh5-", three.bytes, 4);
  EXPECT_EQ(d.outcome, lhx::Outcome::complete);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "QQQQ");

  // n = 2: lengths 1, 1 and no zero run.
  LhxBits two;
  two.put(4, 16);
  // There is no third length, so no run field is written, and a decoder that expected one would
  // take two bits of the next table.
  lengthsCode(two, 5, {1, 1}, 19, true);
  singleCode(two, 9, 'R');
  singleCode(two, 4, 0);
  d = decode("-lh5-", two.bytes, 4);
  EXPECT_EQ(d.outcome, lhx::Outcome::complete);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "RRRR");
}

TEST_F(LhxDecoder, DamagedTablesAndSymbolsEndTheMemberWithNothingHandedOut) {
  struct Row {
    const char* what;
    void (*write)(LhxBits&);
  } rows[] = {
      {"temporary count 20", [](LhxBits& b) { b.put(20, 5); }},
      {"temporary length 17",
       [](LhxBits& b) {
         b.put(1, 5);
         putCodeLength(b, 17);
       }},
      {"temporary code incomplete", [](LhxBits& b) { lengthsCode(b, 5, {1, 2}, 19, true); }},
      {"temporary code over-full", [](LhxBits& b) { lengthsCode(b, 5, {1, 1, 1}, 19, true); }},
      {"literal count 511",
       [](LhxBits& b) {
         // The 9-bit field can hold 511, but there are only 510 symbols.
         lengthsCode(b, 5, everyTemporaryLength(), 19, true);
         b.put(511, 9);
       }},
      {"literal zero run of 531",
       [](LhxBits& b) {
         LhxCode t = lengthsCode(b, 5, everyTemporaryLength(), 19, true);
         b.put(1, 9);
         // Temporary symbol 2 is a run of zeros with a 9-bit length, counted from 20: 511 + 20 =
         // 531, past the 510 symbols.
         t.write(b, 2);
         b.put(511, 9);
       }},
      {"literal code incomplete",
       [](LhxBits& b) {
         LhxCode t = lengthsCode(b, 5, everyTemporaryLength(), 19, true);
         std::vector<int> lengths(510, 0);
         // One 1-bit code fills only half the code space. A lone symbol has its own form, a count
         // of 0 and then the symbol.
         lengths['a'] = 1;
         literalLengthsCode(b, t, lengths);
       }},
      {"position count 15",
       [](LhxBits& b) {
         singleCode(b, 5, 0);
         singleCode(b, 9, 'a');
         b.put(15, 4);
       }},
      {"literal single symbol 510",
       [](LhxBits& b) {
         singleCode(b, 5, 0);
         singleCode(b, 9, 510);
         singleCode(b, 4, 0);
       }},
      {"position single symbol 14",
       [](LhxBits& b) {
         singleCode(b, 5, 0);
         // A match of 47 bytes, so that the position code would be needed. Its symbol 14 is one
         // past the last, 13.
         singleCode(b, 9, 300);
         singleCode(b, 4, 14);
       }},
  };
  for (const Row& row : rows) {
    LhxBits bits;
    bits.put(100, 16);
    row.write(bits);
    bits.put(0, 32);  // enough bits that nothing runs short
    Decoded d = decode("-lh5-", bits.bytes, 100);
    EXPECT_EQ(d.outcome, lhx::Outcome::damaged) << row.what;
    EXPECT_TRUE(d.bytes.empty()) << row.what;
  }
}

TEST_F(LhxDecoder, AnEmptyMemberReadsNothing) {
  Decoded d = decode("-lh7-", {1, 2, 3}, 0);
  EXPECT_EQ(d.outcome, lhx::Outcome::complete);
  EXPECT_TRUE(d.bytes.empty());
  // Not even the block count was fetched: all three packed bytes are still there.
  EXPECT_EQ(packedRemaining, 3);
}

TEST(LhxMethods, WindowAndPositionCodesPerMethod) {
  struct Row {
    const char* method;
    bool known;
    int windowSize, np, pbit;
  } rows[] = {{"-lh4-", true, 4096, 14, 4}, {"-lh5-", true, 8192, 14, 4}, {"-lh6-", true, 32768, 16, 5},
              {"-lh7-", true, 65536, 17, 5}, {"-lh1-", false, 0, 0, 0},   {"-lh8-", false, 0, 0, 0}};
  for (const Row& row : rows) {
    lhx::Method m{};
    ASSERT_EQ(lhx::methodFor(row.method, m), row.known) << row.method;
    // For an unknown method only the false result is checked, not what is left in m.
    if (!row.known) continue;
    EXPECT_EQ(m.windowSize, row.windowSize);
    EXPECT_EQ(m.positionCodes, row.np);
    EXPECT_EQ(m.positionCountBits, row.pbit);
  }
}

}  // namespace
