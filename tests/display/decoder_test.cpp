/*
 * Checks the -lh1- decoder by packing lists of codes with the test encoder, storing them as a
 * one-member archive and comparing the decoded bytes with a plain expansion of the same codes. The
 * adaptive code tree is also driven directly, through reset, counts and rebuilds, and held against
 * its invariants and a slower reference rebuild. Tree, window, bit buffer and member stream are
 * globals, so order matters: a member is opened, beginMemberData is called, and only then are
 * symbols or bits taken. unpackCurrentMember does the last two steps in one; tests with their own
 * sink do them by hand to see where spans point and how much was fetched.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive/archive.h"
#include "decode/lh1_decoder.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/decoder_support.h"
#include "tests/display/lh1_encoder.h"
#include "tests/support/fake_call.h"

namespace {

class Decoder : public ::testing::Test {
 protected:
  void SetUp() override { startFakeCall(); }
  // The handle is global and openMember leaves it open, so it is closed here and set to -1 before
  // the next test.
  void TearDown() override {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // An archive of one -lh1- member holding the stream, with its header read.
  void openMember(const std::vector<uint8_t>& packed, int64_t originalSize) {
    ASSERT_TRUE(openOneMember(scratch, {.method = "-lh1-", .data = packed, .originalSize = originalSize}));
  }
  // A negative originalSize means the true length of the expansion; 0 or more is stored as given,
  // so a test can declare fewer bytes than the codes produce.
  std::vector<uint8_t> decode(const std::vector<Lh1Code>& codes, int64_t originalSize = -1) {
    Lh1Stream stream = encodeLh1(codes);
    std::vector<uint8_t> expected = expandLh1(codes);
    openMember(stream.bytes, originalSize >= 0 ? originalSize : int64_t(expected.size()));
    return unpackCurrentMember();
  }
  ScratchFolder scratch;
};

std::vector<uint8_t> text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<Lh1Code> literals(std::string_view s) {
  std::vector<Lh1Code> codes;
  for (char c : s) codes.push_back(literalCode(uint8_t(c)));
  return codes;
}

TEST(DistanceTables, RowsOfThePrefixCode) {
  // A code of n bits fills 256 >> n neighbouring entries: the 3-bit code has 0 to 31, and each
  // 4-bit code has 16, so 48 to 63 give 2 and 64 to 79 give 3. The rows are the first and last
  // entry of each code length, with the step from 47 to 48 between.
  struct Row {
    int index, bits, high;
  } rows[] = {{0, 3, 0},    {31, 3, 0},   {32, 4, 1},   {47, 4, 1},   {48, 4, 2},   {79, 4, 3},
              {80, 5, 4},   {143, 5, 11}, {144, 6, 12}, {191, 6, 23}, {192, 7, 24}, {239, 7, 47},
              {240, 8, 48}, {255, 8, 63}};
  for (const Row& row : rows) {
    EXPECT_EQ(distanceCodeBits[row.index], row.bits) << row.index;
    EXPECT_EQ(distanceHigh[row.index], row.high) << row.index;
  }
}

TEST(CodeTree, StartsBalancedWithTheRootAt314) {
  resetCodeTree();
  // Each of the 314 symbols starts with a count of 1, which adds up to 314 at the root. With 314
  // leaves the tree has 627 nodes, 0 to 626, so entry 627 is a guard past the root, heavier than
  // any node.
  EXPECT_EQ(nodeWeight[rootNode], 314);
  EXPECT_EQ(nodeWeight[627], 65535);
  EXPECT_EQ(nodeParent[rootNode], aboveRoot);
  for (int s = 0; s < symbolCount; ++s) {
    // A leaf is written as its symbol plus leafMark, and the same number indexes nodeParent, so
    // one array holds the parents of nodes and of symbols.
    ASSERT_EQ(nodeChild[nodeParent[s + leafMark]], s + leafMark);
  }
}

// The tree's invariants: weights ascend, an inner node weighs its two children,
// links agree both ways, and node 0 is a leaf; the grandparents and depths
// kept are right, and the table of the top levels leads where a walk one bit at a
// time does.
void expectSoundTree() {
  // A failing ASSERT leaves only this function; the calling test goes on.
  ASSERT_GE(nodeChild[0], leafMark);
  for (int value = 0; value < 1 << topLevels; ++value) {
    int node = rootNode;
    int depth = 0;
    // The first bit taken is the highest of value. A leaf above topLevels ends the walk early, so
    // all values that begin with its code share one entry, which packs the node together with the
    // number of bits used.
    while (depth < topLevels && nodeChild[node] < leafMark) {
      node = nodeChild[node] + ((value >> (topLevels - 1 - depth)) & 1);
      ++depth;
    }
    ASSERT_EQ(topNode[value], node + depth * topNodeBitsUnit) << value;
  }
  for (int n = 0; n < nodeCount; ++n) {
    int depth = 0;
    for (int up = n; up != rootNode; up = nodeParent[up]) ++depth;
    // Depths are kept only up to belowTop; deeper nodes all hold that same value.
    ASSERT_EQ(topDepth[n], std::min(depth, int(belowTop))) << n;
    if (n != rootNode) {
      // For a child of the root this is aboveRoot, so a walk two levels at a time steps past the
      // root without a special case.
      ASSERT_EQ(nodeGrandparent[n], nodeParent[nodeParent[n]]) << n;
    }
  }
  for (int n = 0; n < nodeCount; ++n) {
    if (n + 1 < nodeCount) {
      ASSERT_LE(nodeWeight[n], nodeWeight[n + 1]) << n;
    }
    int child = nodeChild[n];
    if (child >= leafMark) {
      ASSERT_EQ(nodeParent[child], n);
    } else {
      // Siblings lie side by side from an even place, so a bit added to nodeChild picks one of
      // them.
      ASSERT_EQ(child % 2, 0);
      ASSERT_EQ(nodeWeight[n], nodeWeight[child] + nodeWeight[child + 1]) << n;
      ASSERT_EQ(nodeParent[child], n);
      ASSERT_EQ(nodeParent[child + 1], n);
    }
  }
  // The walk past the root: a chain of places with guards after them, which no
  // move has reached.
  ASSERT_EQ(nodeParent[rootNode], aboveRoot);
  // Places are two apart with a guard weight after each. The last one is its own parent, so a walk
  // that climbs on stays there instead of leaving the arrays.
  for (int place = aboveRoot; place <= lastAboveRoot; place += 2) {
    ASSERT_EQ(nodeParent[place], place < lastAboveRoot ? place + 2 : place) << place;
    ASSERT_EQ(nodeGrandparent[place], nodeParent[nodeParent[place]]) << place;
    ASSERT_EQ(nodeWeight[place + 1], 65535) << place;
  }
  for (int n = nodeCount; n < aboveRoot; ++n) ASSERT_EQ(nodeWeight[n], 65535) << n;
}

TEST(CodeTree, StaysSoundThroughCountsAndRebuilds) {
  resetCodeTree();
  std::mt19937 random(7);
  std::geometric_distribution<int> skewed(0.05);
  int rebuilds = 0;
  for (int i = 0; i < 120000; ++i) {
    // A plain count raises the root's weight by 1 and a rebuild roughly halves it, so a lower
    // weight afterwards means a rebuild took place. The first comes at the 32455th count and later
    // ones a little over 16200 apart, so 120000 counts bring more than three.
    uint16_t before = nodeWeight[rootNode];
    countSymbol(skewed(random) % symbolCount);
    if (nodeWeight[rootNode] < before) ++rebuilds;
    if (i % 997 == 0) expectSoundTree();
  }
  expectSoundTree();
  EXPECT_GE(rebuilds, 3);
}

// The rebuild as first written down: leaves gathered, then each inner node slid
// into place by moving the nodes above it up one.
void referenceRebuild() {
  // The leaves are packed to the front in their old order. j never passes i, so nothing is
  // overwritten before it is read. Rounding up keeps a weight of 1 at 1, so no symbol drops to 0.
  int j = 0;
  for (int i = 0; i < nodeCount; ++i) {
    if (nodeChild[i] >= leafMark) {
      nodeWeight[j] = uint16_t((nodeWeight[i] + 1) / 2);
      nodeChild[j] = nodeChild[i];
      ++j;
    }
  }
  // i steps through the pairs of children while n is the next free place. Each new inner node may
  // itself become a child in a later pair.
  for (int i = 0, n = symbolCount; n < nodeCount; ++n, i += 2) {
    uint16_t f = uint16_t(nodeWeight[i] + nodeWeight[i + 1]);
    // The search passes heavier nodes only, so the new node lands after those of equal weight: 2
    // among 1 1 2 3 goes between the 2 and the 3. It stops at i + 1 at the latest, since f is no
    // less than either child's weight, so the children are never moved.
    int k = n - 1;
    while (f < nodeWeight[k]) --k;
    ++k;
    for (int m = n; m > k; --m) {
      nodeWeight[m] = nodeWeight[m - 1];
      nodeChild[m] = nodeChild[m - 1];
    }
    nodeWeight[k] = f;
    // Only weights and children are written here, not parents or the tables of the top levels, so
    // only those two arrays can be compared.
    nodeChild[k] = uint16_t(i);
  }
}

TEST(CodeTree, TheRebuildPlacesEveryNodeAsSlidingEachIntoPlaceWould) {
  std::mt19937 random(3);
  for (int round = 0; round < 40; ++round) {
    resetCodeTree();
    // Skewed counts of many shapes, some with long runs of equal weights.
    std::geometric_distribution<int> skewed(0.002 + 0.02 * (round % 10));
    // At most 20499 counts, fewer than the first rebuild needs, so the tree handed to
    // rebuildCodeTree below has been shaped by counts alone.
    int count = 500 + int(random() % 20000);
    for (int i = 0; i < count; ++i) countSymbol(skewed(random) % symbolCount);
    // rebuildCodeTree works in place, so the tree before it is saved and put back for the
    // reference to start from the same state.
    uint16_t weights[nodeCount], children[nodeCount];
    std::copy(nodeWeight, nodeWeight + nodeCount, weights);
    std::copy(nodeChild, nodeChild + nodeCount, children);
    rebuildCodeTree();
    std::vector<uint16_t> fastWeights(nodeWeight, nodeWeight + nodeCount), fastChildren(nodeChild, nodeChild + nodeCount);
    std::copy(weights, weights + nodeCount, nodeWeight);
    std::copy(children, children + nodeCount, nodeChild);
    referenceRebuild();
    ASSERT_EQ(fastWeights, std::vector<uint16_t>(nodeWeight, nodeWeight + nodeCount)) << round;
    ASSERT_EQ(fastChildren, std::vector<uint16_t>(nodeChild, nodeChild + nodeCount)) << round;
  }
}

TEST(CodeTree, TheFirstRebuildComesAtThe32455thSymbol) {
  resetCodeTree();
  // The root goes from 314 to 314 + 32454 = 32768. The next count finds it at that limit, rebuilds
  // first and then adds its own 1.
  for (int i = 0; i < 32454; ++i) countSymbol('a');
  EXPECT_EQ(nodeWeight[rootNode], 32768) << "no rebuild yet";
  countSymbol('a');
  // 'a' halves from 32455 to 16228, the other 313 leaves stay 1, then 'a' counts.
  EXPECT_EQ(nodeWeight[rootNode], 16228 + 313 + 1);
  expectSoundTree();
}

TEST_F(Decoder, AFirstMatchAtDistanceZeroRepeatsTheWindowsSpaces) {
  EXPECT_EQ(decode({matchCode(5, 0)}), text("     "));
}

TEST_F(Decoder, ALiteralThenAMatchAtDistanceZero) {
  EXPECT_EQ(decode({literalCode('x'), matchCode(4, 0)}), text("xxxxx"));
}

TEST_F(Decoder, AMatchThatOverlapsItself) {
  // Distance 0 is the byte just written, so distance 1 starts at the a, two back. After two bytes
  // the copy reads what it has itself written, giving ab and seven more.
  EXPECT_EQ(decode({literalCode('a'), literalCode('b'), matchCode(7, 1)}), text("ababababa"));
}

TEST_F(Decoder, AMatchFromTheFarEndOfTheWindow) {
  // Distance 4095 is 4096 bytes back, the very place about to be written: the oldest byte, still a
  // space, must be read before it is overwritten. The match of 60 then writes from 4040 across the
  // window's end.
  std::vector<Lh1Code> codes = {literalCode('q'), matchCode(3, 4095), matchCode(60, 4000)};
  EXPECT_EQ(decode(codes), expandLh1(codes));
}

TEST_F(Decoder, SymbolsAcrossTheFirstRebuildDecodeExactly) {
  // These bring the root's weight to its limit. The c and the match come out right only if encoder
  // and decoder rebuild at the same symbol.
  std::vector<Lh1Code> codes(32454, literalCode('a'));
  codes.push_back(literalCode('b'));  // the 32455th: decoded before the rebuild
  codes.push_back(literalCode('c'));
  codes.push_back(matchCode(10, 1));
  std::vector<uint8_t> out = decode(codes);
  EXPECT_EQ(out, expandLh1(codes));
}

TEST_F(Decoder, RandomStreamsMatchThePlainExpansion) {
  std::mt19937 random(11);
  for (int round = 0; round < 3; ++round) {
    std::vector<Lh1Code> codes;
    for (int i = 0; i < 40000; ++i) {
      if (random() % 3 == 0) {
        // Lengths run from 3 to 60. A quarter of the distances are below 8, so that copies often
        // overlap themselves.
        codes.push_back(matchCode(3 + int(random() % 58), random() % 4 == 0 ? int(random() % 8) : int(random() % 4096)));
      } else {
        codes.push_back(literalCode(uint8_t(random() % 7 == 0 ? random() : 'a' + random() % 20)));
      }
    }
    ASSERT_EQ(decode(codes), expandLh1(codes)) << round;
    EXPECT_FALSE(memberEnded) << "complete data: no byte asked for beyond it";
  }
}

TEST_F(Decoder, ExactlyTheOriginalSizeWhateverBitsAreLeftOver) {
  // Streams of ever more literals, until every count of spare bits 0 to 7 has come.
  bool seen[8] = {};
  std::vector<Lh1Code> codes = literals("Spare bits");
  for (int extra = 0; extra < 200; ++extra) {
    codes.push_back(literalCode(uint8_t('a' + extra % 26)));
    Lh1Stream stream = encodeLh1(codes);
    // Only the first stream with each count of spare bits is decoded; the loop at the end makes
    // sure that all eight counts came up.
    if (seen[stream.spareBits]) continue;
    seen[stream.spareBits] = true;
    EXPECT_EQ(decode(codes), expandLh1(codes)) << stream.spareBits;
    EXPECT_FALSE(memberEnded) << stream.spareBits;
  }
  for (int spare = 0; spare < 8; ++spare) EXPECT_TRUE(seen[spare]) << spare;
}

TEST_F(Decoder, AnOriginalSizeBelowTheDataCutsTheOutput) {
  std::vector<Lh1Code> codes = literals("abc");
  codes.push_back(matchCode(10, 2));
  codes.push_back(literalCode('z'));
  // The match carries the count past 5, so decoding stops after it, not at 5.
  EXPECT_EQ(decode(codes, 5), text("abcabcabcabca"));
}

TEST_F(Decoder, DataThatEndsInsideACodeStopsAfterThatSymbol) {
  std::vector<Lh1Code> codes = literals("The end comes too soon, inside a code.");
  codes.push_back(matchCode(20, 30));
  for (char c : std::string_view("and more text that never comes")) codes.push_back(literalCode(uint8_t(c)));
  Lh1Stream stream = encodeLh1(codes);
  std::vector<uint8_t> expected = expandLh1(codes);
  // Starts at 1, because a member without any packed bytes is a case of its own that decodes
  // nothing.
  for (size_t cut = 1; cut < stream.bytes.size(); ++cut) {
    // The codes whose bits all lie in the bytes kept come out exactly.
    size_t complete = 0;
    size_t completeBytes = 0;
    while (complete < codes.size() && stream.codeEndBits[complete] <= int64_t(cut * 8)) {
      // Symbols from 256 up are matches of length symbol - 253, so 256 gives 3 and 313 gives 60.
      completeBytes += codes[complete].symbol < 256 ? 1 : size_t(codes[complete].symbol - 253);
      ++complete;
    }
    openMember(std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.begin() + long(cut)), int64_t(expected.size()));
    std::vector<uint8_t> out = unpackCurrentMember();
    ASSERT_TRUE(memberEnded) << cut;
    // The end is noticed only when a byte is asked for and missing, so even a cut exactly at a
    // code's end gives one more symbol, of 1 to 60 bytes.
    ASSERT_GT(out.size(), completeBytes) << cut << ": one more symbol, made of missing bits";
    ASSERT_LE(out.size(), completeBytes + 60) << cut;
    ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + long(completeBytes), out.begin())) << cut;
  }
}

TEST_F(Decoder, AnOriginalSizeOfZeroReadsNoBit) {
  Lh1Stream stream = encodeLh1(literals("unread"));
  openMember(stream.bytes, 0);
  // A value the set-up has to replace: with packed bytes present, window and tree are reset even
  // though no byte is wanted.
  ringPosition = 77;
  EXPECT_TRUE(unpackCurrentMember().empty());
  EXPECT_EQ(packedRemaining, int32_t(stream.bytes.size())) << "nothing fetched";
  EXPECT_EQ(ringPosition, ringStartPosition) << "the window was set up";
  EXPECT_EQ(historyRing[0], ' ');
  EXPECT_EQ(nodeWeight[rootNode], 314);
}

TEST_F(Decoder, ANegativeOriginalSizeProducesNothing) {
  Lh1Stream stream = encodeLh1(literals("unread"));
  // Taken as a signed 32-bit number this is -2147483648, so no output is due from the start.
  openMember(stream.bytes, 0x80000000LL);
  EXPECT_TRUE(unpackCurrentMember().empty());
}

TEST_F(Decoder, NoPackedBytesDecodeNothingAndTouchNothing) {
  openMember({}, 10);
  // Leaves marks in the tree, the position and the window. Unlike a size of zero, a member without
  // packed bytes returns before any set-up, so the marks must survive, with the root at 314 + 1.
  resetCodeTree();
  countSymbol('x');
  ringPosition = 1234;
  historyRing[0] = 'k';
  EXPECT_TRUE(unpackCurrentMember().empty());
  EXPECT_EQ(ringPosition, 1234);
  EXPECT_EQ(historyRing[0], 'k');
  EXPECT_EQ(nodeWeight[rootNode], 315);
}

// What a sink is handed: literals, and spans that point into the window.
struct Handed {
  bool span;
  // Points into the window itself, not to a copy, so it shows the right bytes only until the
  // window is written there again. It is null for a literal.
  const uint8_t* bytes;
  // The length of a span, but the byte's value for a literal.
  int count;
};

struct RecordingSink {
  std::vector<Handed> handed;
  std::vector<int64_t> packedRemainingSeen;  // at each call
  bool endAtFirstSpan = false;
  void literal(uint8_t byte) {
    handed.push_back({false, nullptr, byte});
    packedRemainingSeen.push_back(packedRemaining);
  }
  void span(const uint8_t* bytes, int count) {
    handed.push_back({true, bytes, count});
    packedRemainingSeen.push_back(packedRemaining);
    // Ends the member from inside the decoder's own call, while it is still handling the match.
    if (endAtFirstSpan) endMember();
  }
};

TEST_F(Decoder, AMatchIsHandedOverWholeEvenWhenTheSinkEndsTheMemberInIt) {
  std::vector<Lh1Code> codes = literals("abc");
  codes.push_back(matchCode(10, 2));
  codes.push_back(literalCode('z'));
  // The size of 14 counts the z too (3 + 10 + 1), so only the sink's endMember can keep it from
  // being decoded.
  openMember(encodeLh1(codes).bytes, 14);
  beginMemberData();
  RecordingSink sink;
  sink.endAtFirstSpan = true;
  lh1::decodeMember(sink);
  ASSERT_EQ(sink.handed.size(), 4u) << "nothing after the match";
  const Handed& match = sink.handed[3];
  ASSERT_TRUE(match.span);
  // The span shows where the match was written, right after the three literals, and not where it
  // was copied from.
  EXPECT_EQ(match.bytes, historyRing + ringStartPosition + 3);
  EXPECT_EQ(std::string(match.bytes, match.bytes + match.count), "abcabcabca");
  EXPECT_EQ(ringPosition, ringStartPosition + 13);
}

TEST_F(Decoder, AMatchAcrossTheWindowsEndComesAsTwoSpans) {
  // 50 literals bring the position to 4086: a match of 20 then fills 4086 to 4095 and 0 to 9.
  std::vector<Lh1Code> codes;
  for (int i = 0; i < 50; ++i) codes.push_back(literalCode(uint8_t('A' + i % 26)));
  codes.push_back(matchCode(20, 3));
  std::vector<uint8_t> expected = expandLh1(codes);
  openMember(encodeLh1(codes).bytes, int64_t(expected.size()));
  beginMemberData();
  RecordingSink sink;
  lh1::decodeMember(sink);
  // Fifty literals and the two halves of the one match.
  ASSERT_EQ(sink.handed.size(), 52u);
  const Handed& first = sink.handed[50];
  const Handed& second = sink.handed[51];
  ASSERT_TRUE(first.span && second.span);
  EXPECT_EQ(first.bytes, historyRing + 4086);
  EXPECT_EQ(first.count, 10);
  EXPECT_EQ(second.bytes, historyRing);
  EXPECT_EQ(second.count, 10);
  std::vector<uint8_t> matchBytes(first.bytes, first.bytes + 10);
  matchBytes.insert(matchBytes.end(), second.bytes, second.bytes + 10);
  EXPECT_TRUE(std::equal(matchBytes.begin(), matchBytes.end(), expected.begin() + 50));
}

TEST_F(Decoder, TheArchiveIsReadAsIfBitsWereTakenOneByteAtATime) {
  // A member of several 512-byte pieces: when each symbol is handed over, the
  // pieces fetched are exactly those holding the bytes its bits reach into. Most
  // codes are short, so that many end with fewer than 8 bits left in a piece.
  std::mt19937 random(5);
  std::vector<Lh1Code> codes;
  for (int i = 0; i < 20000; ++i) {
    if (random() % 10 == 0) {
      codes.push_back(matchCode(3 + int(random() % 58), int(random() % 4096)));
    } else {
      codes.push_back(literalCode(uint8_t('a' + random() % 4)));
    }
  }
  Lh1Stream stream = encodeLh1(codes);
  std::vector<uint8_t> expected = expandLh1(codes);
  const int32_t packedSize = int32_t(stream.bytes.size());
  // Makes sure that the data spans at least five pieces, so that fetches happen in the middle of
  // decoding.
  ASSERT_GT(packedSize, 4 * 512);
  openMember(stream.bytes, int64_t(expected.size()));
  beginMemberData();
  RecordingSink sink;
  lh1::decodeMember(sink);
  size_t call = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    // Both divisions round up: a code ending at bit 4096 reaches byte 512 and needs one piece, one
    // ending at bit 4097 reaches byte 513 and needs 1024 bytes. The last piece may be short, hence
    // the packed size as a cap.
    int64_t bytesReached = (stream.codeEndBits[i] + 7) / 8;
    int64_t fetched = std::min<int64_t>(packedSize, (bytesReached + 511) / 512 * 512);
    // A match can be two calls, both after all of its bits.
    int calls = codes[i].symbol < 256 ? 1 : (sink.handed[call].count < codes[i].symbol - 253 ? 2 : 1);
    for (int k = 0; k < calls; ++k, ++call) {
      ASSERT_LT(call, sink.packedRemainingSeen.size());
      ASSERT_EQ(sink.packedRemainingSeen[call], packedSize - fetched) << "symbol " << i;
    }
  }
  EXPECT_EQ(call, sink.handed.size());
  EXPECT_FALSE(memberEnded);
}

TEST_F(Decoder, BitsComeFromBytesOnlyWhenNeeded) {
  openMember({0xB4, 0xFF}, 1);  // 1011 0100, then 1111 1111
  beginMemberData();
  // Bits are taken here without the decoder's loop, so anything an earlier member left in the
  // buffer is cleared by hand.
  bitBuffer = 0;
  bitCount = 0;
  EXPECT_EQ(takeBit(), 1);
  EXPECT_EQ(packedRemaining, 0) << "the first fetch took both bytes";
  EXPECT_EQ(bufferedCount, 1) << "one byte taken";
  EXPECT_EQ(takeBit(), 0);
  EXPECT_EQ(takeEightBits(), 0xD3) << "11 0100 then 11";
  // The second byte gave two of its eight bits, so six remain.
  EXPECT_EQ(bitCount, 6);
  EXPECT_EQ(bufferedCount, 0);
  EXPECT_EQ(takeEightBits(), 0xFC) << "the last six ones, then two missing bits as 0";
  EXPECT_TRUE(memberEnded);
}

}  // namespace
