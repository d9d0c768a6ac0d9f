// The -lzs- and -lz5- decoder against the test encoder's own ring: random
// literals and copies of every kind to both kinds of sink and through both
// fetch sizes, the -lz5- window's starting pattern part by part, a member cut
// at its size inside a copy, packed data that ends early, and a sink that ends
// the member.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "decode/larc_decoder.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/larc_encoder.h"
#include "tests/support/fake_call.h"

namespace {

struct Decoded {
  larc::Outcome outcome;
  std::vector<uint8_t> bytes;
};

// Keeps what it is handed and checks that every span lies in the decoder's
// buffer after the window, a copy's span no longer than a copy; after `endAt`
// bytes it ends the member, as the viewer's filter may.
struct CheckingSink {
  std::vector<uint8_t>* out;
  int windowSize;
  int longest;
  size_t endAt = SIZE_MAX;
  void literal(uint8_t byte) {
    out->push_back(byte);
    if (out->size() >= endAt && !memberEnded) endMember();
  }
  void span(const uint8_t* bytes, int count) {
    EXPECT_GE(count, 1);
    EXPECT_LE(count, longest);
    check(bytes, count);
    out->insert(out->end(), bytes, bytes + count);
    if (out->size() >= endAt && !memberEnded) endMember();
  }
  void check(const uint8_t* bytes, int count) {
    EXPECT_GE(bytes, larc::window + windowSize);
    EXPECT_LE(bytes + count, larc::window + larc::bufferSize);
  }
};

struct CheckingRunSink : CheckingSink {
  static constexpr bool takesRuns = true;
  void span(const uint8_t* bytes, int count) {
    EXPECT_LE(count, larc::runSize + 2 * larc::spareBytes);
    check(bytes, count);
    out->insert(out->end(), bytes, bytes + count);
  }
};

class LarcDecoder : public ::testing::Test {
 protected:
  void SetUp() override { startFakeCall(); }
  void TearDown() override {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
    memberFetchSize = 512;
  }
  template <typename Sink = CheckingSink>
  Decoded decode(LarcMethod method, const std::vector<uint8_t>& packed, int64_t originalSize,
                 size_t endAt = SIZE_MAX) {
    const char* text = larcMethodText(method);
    EXPECT_TRUE(openOneMember(scratch, {.method = text, .data = packed, .originalSize = originalSize}));
    beginMemberData();
    larc::Method m{};
    EXPECT_TRUE(larc::methodFor(text, m));
    Decoded result{larc::Outcome::complete, {}};
    LarcRules rules = larcRules(method);
    Sink sink;
    sink.out = &result.bytes;
    sink.windowSize = rules.windowSize;
    sink.longest = rules.longest;
    sink.endAt = endAt;
    result.outcome = larc::decodeMember(m, originalSize, sink);
    return result;
  }
  Decoded decode(const LarcEncoder& encoder, LarcMethod method) {
    return decode(method, encoder.packed(), int64_t(encoder.output().size()));
  }
  ScratchFolder scratch;
};

constexpr LarcMethod bothMethods[] = {LarcMethod::lzs, LarcMethod::lz5};

TEST_F(LarcDecoder, RandomLiteralsAndCopiesGiveTheEncodersBytes) {
  // 60000 items pass 300 KB: the buffer moves several times.
  for (LarcMethod method : bothMethods) {
    for (int fetch : {512, memberBufferSize}) {
      for (uint32_t seed : {1u, 2u, 3u, 60000u}) {
        SCOPED_TRACE(std::string(larcMethodText(method)) + " fetch " + std::to_string(fetch) + " seed " +
                     std::to_string(seed));
        memberFetchSize = int16_t(fetch);
        LarcEncoder encoder = randomLarcMember(method, seed, seed == 60000u ? 60000 : 2500);
        Decoded symbols = decode(encoder, method);
        EXPECT_EQ(symbols.outcome, larc::Outcome::complete);
        EXPECT_TRUE(symbols.bytes == encoder.output());
        Decoded runs = decode<CheckingRunSink>(method, encoder.packed(), int64_t(encoder.output().size()));
        EXPECT_EQ(runs.outcome, larc::Outcome::complete);
        EXPECT_TRUE(runs.bytes == encoder.output());
      }
    }
  }
}

TEST_F(LarcDecoder, CopiesFromTheStartingWindowOfLz5) {
  struct Case {
    int place, length;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, 13, std::vector<uint8_t>(13, 0)},
      {13 * 0x41, 5, bytesOf("AAAAA")},
      {13 * 255 + 9, 6, {255, 255, 255, 255, 0, 1}},  // the last run, then the rising values
      {3328 + 0x41, 3, bytesOf("ABC")},
      {3583, 4, {255, 255, 254, 253}},  // the top of the rise, the fall
      {3836, 6, {3, 2, 1, 0, 0, 0}},    // the fall's end, zeros
      {3966, 4, {0, 0, ' ', ' '}},
      {4075, 3, {' ', ' ', ' '}},   // the last space, read before the copy writes over it
      {4080, 4, {0, 0, 0, 0}},      // past the write place, 4078
      {4094, 4, {0, 0, 0, 0}},      // across the ring's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    LarcEncoder encoder(LarcMethod::lz5);
    encoder.copy(c.place, c.length);
    ASSERT_TRUE(encoder.output() == c.bytes);  // the encoder's ring agrees with the table
    Decoded d = decode(encoder, LarcMethod::lz5);
    EXPECT_EQ(d.outcome, larc::Outcome::complete);
    EXPECT_TRUE(d.bytes == c.bytes);
  }
}

TEST_F(LarcDecoder, CopiesFromTheWritePlaceAndOverlappingOnes) {
  // -lzs-: the write place 2031 holds the oldest byte; a copy from 2030 after
  // "ab" at 2031 and 2032 repeats the space, a, b from one byte behind each.
  LarcEncoder lzs(LarcMethod::lzs);
  lzs.literal('a');
  lzs.literal('b');
  lzs.copy(2030, 7);
  lzs.copy(lzs.place(), 3);
  EXPECT_TRUE(lzs.output() == bytesOf("ab ab ab    "));
  EXPECT_TRUE(decode(lzs, LarcMethod::lzs).bytes == lzs.output());
  // -lz5-: a copy one byte behind repeats the byte written last.
  LarcEncoder lz5(LarcMethod::lz5);
  lz5.literal('x');
  lz5.copy(4078, 18);
  EXPECT_TRUE(lz5.output() == bytesOf(std::string(19, 'x')));
  EXPECT_TRUE(decode(lz5, LarcMethod::lz5).bytes == lz5.output());
}

TEST_F(LarcDecoder, AMemberEndsAtItsSizeInsideACopy) {
  for (LarcMethod method : bothMethods) {
    LarcEncoder encoder = randomLarcMember(method, 7, 400);
    const std::vector<uint8_t>& whole = encoder.output();
    for (size_t cut = 1; cut <= 20; ++cut) {
      SCOPED_TRACE(std::string(larcMethodText(method)) + " cut " + std::to_string(cut));
      std::vector<uint8_t> expected(whole.begin(), whole.end() - long(cut));
      Decoded symbols = decode(method, encoder.packed(), int64_t(expected.size()));
      EXPECT_EQ(symbols.outcome, larc::Outcome::complete);
      EXPECT_TRUE(symbols.bytes == expected);
      Decoded runs = decode<CheckingRunSink>(method, encoder.packed(), int64_t(expected.size()));
      EXPECT_TRUE(runs.bytes == expected);
    }
  }
  Decoded nothing = decode(LarcMethod::lz5, {0xFF, 'a'}, 0);
  EXPECT_EQ(nothing.outcome, larc::Outcome::complete);
  EXPECT_TRUE(nothing.bytes.empty());
}

TEST_F(LarcDecoder, DataThatEndsEarlyIsCutShortAndTheLastItemGivesNothing) {
  struct Case {
    LarcMethod method;
    std::vector<uint8_t> packed;
    std::string bytes;
  } cases[] = {
      {LarcMethod::lz5, {}, ""},
      {LarcMethod::lz5, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdefgh"},  // no flag byte after
      {LarcMethod::lz5, {0x01, 'x'}, "x"},             // a copy without its bytes
      {LarcMethod::lz5, {0x01, 'x', 0x10}, "x"},       // a copy without its second byte
      {LarcMethod::lz5, {0x03, 'x'}, "x"},             // a literal without its byte
      {LarcMethod::lzs, {0xBC, 0x00}, "x"},            // 1 01111000, then a copy's first 7 bits
      {LarcMethod::lzs, {0xBC, 0x7F, 0xC0}, "x\xff"},  // two literals, then 6 bits of padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(larcMethodText(c.method)) + " " + std::to_string(c.packed.size()));
    Decoded d = decode(c.method, c.packed, 100);
    EXPECT_EQ(d.outcome, larc::Outcome::cutShort);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.bytes);
  }
  // Cut anywhere, a long member gives a prefix of its bytes.
  for (LarcMethod method : bothMethods) {
    LarcEncoder encoder = randomLarcMember(method, 11, 3000);
    for (size_t keep : {size_t(1), size_t(700), encoder.packed().size() / 2, encoder.packed().size() - 1}) {
      std::vector<uint8_t> packed(encoder.packed().begin(), encoder.packed().begin() + long(keep));
      for (bool inRuns : {false, true}) {
        Decoded d = inRuns ? decode<CheckingRunSink>(method, packed, int64_t(encoder.output().size()))
                           : decode(method, packed, int64_t(encoder.output().size()));
        EXPECT_EQ(d.outcome, larc::Outcome::cutShort) << keep;
        EXPECT_LT(d.bytes.size(), encoder.output().size());
        EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), encoder.output().begin())) << keep;
      }
    }
  }
}

TEST_F(LarcDecoder, ASinkThatEndsTheMemberStopsItAfterThatItem) {
  for (LarcMethod method : bothMethods) {
    LarcEncoder encoder = randomLarcMember(method, 5, 3000);
    for (size_t endAt : {size_t(1), size_t(5000), encoder.output().size() - 30}) {
      SCOPED_TRACE(std::string(larcMethodText(method)) + " " + std::to_string(endAt));
      Decoded d = decode(method, encoder.packed(), int64_t(encoder.output().size()), endAt);
      EXPECT_EQ(d.outcome, larc::Outcome::stopped);
      EXPECT_EQ(bufferedCount, 0);
      EXPECT_GE(d.bytes.size(), endAt);
      EXPECT_LT(d.bytes.size(), endAt + size_t(larcRules(method).longest));
      EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), encoder.output().begin()));
    }
  }
}

TEST(LarcMethods, WhichTextsAreWhich) {
  larc::Method m{};
  EXPECT_TRUE(larc::methodFor("-lzs-", m) && m == larc::Method::lzs);
  EXPECT_TRUE(larc::methodFor("-lz5-", m) && m == larc::Method::lz5);
  EXPECT_TRUE(larc::storedMethod("-lz4-") && larc::storedMethod("-pm0-"));
  for (const char* other : {"-lz4-", "-pm0-", "-lh5-", "-pm1-", "-pm2-", "-lz2-", "-LZS-"}) {
    EXPECT_FALSE(larc::methodFor(other, m)) << other;
  }
  for (const char* other : {"-lzs-", "-lh0-", "-pm1-", "-lz3-"}) EXPECT_FALSE(larc::storedMethod(other)) << other;
}

}  // namespace
