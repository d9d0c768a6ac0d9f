// Members that show nothing for long: a run of carriage returns, or a line
// without line feeds held back after a Ctrl-K. The time limit, the keys of both
// sides and the carrier still end them within the run, and a line too long for
// a text is refused wherever it stands in the packed data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "caller/caller.h"
#include "decode/lh1_decoder.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/memory/memory.h"
#include "platform/memory/simulated_uart.h"
#include "tests/archive/test_archive.h"
#include "tests/display/larc_encoder.h"
#include "tests/display/lh1_encoder.h"
#include "tests/display/lhx_encoder.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

constexpr char notText[] = "This is not a text file!";
constexpr int64_t run = 3 << 20;  // bytes of the silent run of a stored or -lh1- member
constexpr uint32_t blockBytes = 65536u * 256u;  // one -lh5- block of 65536 longest matches

// Fifty-one bytes that are not text end every member below, with enough packed
// bytes behind them to be refused: a member decoded to its end says so.
const std::string nonTextTail(60, '\x01');
const std::vector<uint8_t> packedPadding(2000, 0);

std::vector<uint8_t> storedMember(char runByte) {
  return bytesOf("first\r\n" + std::string(size_t(run), runByte) + nonTextTail + std::string(700, 'p'));
}

// A run of one byte in -lh1-: the byte, then the longest matches of the byte before.
std::vector<uint8_t> lh1Member(char runByte, int64_t& originalSize) {
  std::vector<Lh1Code> codes;
  for (char c : std::string_view("first\r\n")) codes.push_back(literalCode(uint8_t(c)));
  codes.push_back(literalCode(uint8_t(runByte)));
  for (int64_t made = 1; made < run; made += 60) codes.push_back(matchCode(60, 0));
  for (char c : nonTextTail) codes.push_back(literalCode(uint8_t(c)));
  originalSize = int64_t(expandLh1(codes).size());
  std::vector<uint8_t> bytes = encodeLh1(codes).bytes;
  bytes.insert(bytes.end(), packedPadding.begin(), packedPadding.end());
  return bytes;
}

// A run of one byte in -lzs- or -lz5-: the byte, then the longest copies from
// one byte behind.
std::vector<uint8_t> larcMember(LarcMethod method, char runByte, int64_t& originalSize) {
  LarcEncoder encoder(method);
  for (char c : std::string_view("first\r\n")) encoder.literal(uint8_t(c));
  encoder.literal(uint8_t(runByte));
  const LarcRules& rules = encoder.rules();
  while (int64_t(encoder.output().size()) < run)
    encoder.copy((encoder.place() + rules.windowSize - 1) % rules.windowSize, rules.longest);
  for (char c : nonTextTail) encoder.literal(uint8_t(c));
  originalSize = int64_t(encoder.output().size());
  std::vector<uint8_t> bytes = encoder.packed();
  bytes.insert(bytes.end(), packedPadding.begin(), packedPadding.end());
  return bytes;
}

// A block whose three codes each hold one symbol: `count` times that symbol, for
// no bit at all.
void singleSymbolBlock(LhxBits& bits, uint32_t count, int literal) {
  bits.put(count & 0xFFFF, 16);
  singleCode(bits, 5, 0);
  singleCode(bits, 9, literal);
  singleCode(bits, 4, 0);  // the position code of -lh5-: distance 0, the byte before
}

void literalBlock(LhxBits& bits, std::string_view text) {
  FullBlock block = fullTables(bits, uint32_t(text.size()), 14, 4);
  for (char c : text) block.literal.write(bits, uint8_t(c));
}

// The first line, the run byte and `blocks` blocks of its repeats, the tail.
// Then `tinyBlocks` blocks of one run byte each: each costs tables, for one byte.
std::vector<uint8_t> lh5Member(std::string_view firstLine, char runByte, int blocks, bool withTail,
                               int64_t& originalSize, int tinyBlocks = 0) {
  LhxBits bits;
  originalSize = int64_t(firstLine.size()) + 1 + int64_t(blocks) * blockBytes;
  if (!firstLine.empty()) literalBlock(bits, firstLine);
  singleSymbolBlock(bits, 1, uint8_t(runByte));
  for (int i = 0; i < blocks; ++i) singleSymbolBlock(bits, 0, 509);  // a count of 0 is 65536
  for (int i = 0; i < tinyBlocks; ++i) singleSymbolBlock(bits, 1, uint8_t(runByte));
  originalSize += tinyBlocks;
  if (withTail) {
    originalSize += int64_t(nonTextTail.size());
    literalBlock(bits, nonTextTail);
    bits.bytes.insert(bits.bytes.end(), packedPadding.begin(), packedPadding.end());
  }
  return bits.bytes;
}

enum class Event { timeUp, localCtrlK, localCtrlC, callerCtrlK, callerCtrlC, hangUp };

const char* eventName(Event e) {
  const char* names[] = {"time up", "local Ctrl-K", "local Ctrl-C", "caller's Ctrl-K", "caller's Ctrl-C", "hang-up"};
  return names[int(e)];
}

// The event comes at this read of the clock.
Event event;
int fireAtRead = 0;
int clockReads = 0;

void fireOnRead() {
  if (++clockReads != fireAtRead) return;
  switch (event) {
    case Event::timeUp: memoryClockAdvance(11 * 60000); break;  // -T10
    case Event::localCtrlK: memoryKeyboardPush(0x0B); break;
    case Event::localCtrlC: memoryKeyboardPush(0x03); break;
    case Event::callerCtrlK: simulatedUartReceive("\x0b"); break;
    case Event::callerCtrlC: simulatedUartReceive("\x03"); break;
    case Event::hangUp: simulatedUartSetCarrier(false); break;
  }
}

class StopWhileDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    allHeaderLevels = true;
    allMethods = true;
    // Encoded before any decoding: the -lh1- encoder works on the decoder's tree.
    lh1Cr = lh1Member('\r', lh1CrSize);
    lh5Cr = lh5Member("first\r\n", '\r', 1, true, lh5CrSize);
    lh5Line = lh5Member("", 'x', 2, true, lh5LineSize);
    lh5Tiny = lh5Member("first\r\n", '\r', 0, true, lh5TinySize, 20000);
    lzsCr = larcMember(LarcMethod::lzs, '\r', lzsCrSize);
    lz5Cr = larcMember(LarcMethod::lz5, '\r', lz5CrSize);
  }
  void TearDown() override {
    allHeaderLevels = false;
    allMethods = false;
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // A call, -T10, no pauses, on the line unless only local keys are needed (the
  // line's output would wait on the manual clock); the event at the given read
  // of the clock (0: none).
  void startCall(Event e, int atRead, bool onLine = true) {
    startCallOnLine();
    if (onLine) openSimulatedPort(1);
    pageLength = 30000;
    event = e;
    fireAtRead = atRead;
    clockReads = 0;
    memoryClockSetReadHook(fireOnRead);
  }
  std::string view(const TestMember& member) {
    EXPECT_TRUE(openOneMember(scratch, member));
    viewMember();
    memoryClockSetReadHook(nullptr);
    return screenText();
  }
  std::vector<uint8_t> lh1Cr, lh5Cr, lh5Line, lh5Tiny, lzsCr, lz5Cr;
  int64_t lh1CrSize = 0, lh5CrSize = 0, lh5LineSize = 0, lh5TinySize = 0, lzsCrSize = 0, lz5CrSize = 0;
  ScratchFolder scratch;
};

TEST_F(StopWhileDecoding, TheCallIsLookedAtWhileARunOfCarriageReturnsDecodes) {
  struct Member {
    const char* name;
    TestMember member;
  } members[] = {
      {"stored", {.data = storedMember('\r')}},
      {"-lh1-", {.method = "-lh1-", .data = lh1Cr, .originalSize = lh1CrSize}},
      {"-lh5-", {.method = "-lh5-", .data = lh5Cr, .originalSize = lh5CrSize}},
      // 20000 blocks of one byte: fewer bytes than pass between two looks, but
      // each costs the decoding of three tables.
      {"-lh5- blocks of one byte", {.method = "-lh5-", .data = lh5Tiny, .originalSize = lh5TinySize}},
      {"-lzs-", {.method = "-lzs-", .data = lzsCr, .originalSize = lzsCrSize}},
      {"-lz5-", {.method = "-lz5-", .data = lz5Cr, .originalSize = lz5CrSize}},
      {"-lz4-", {.method = "-lz4-", .data = storedMember('\r')}},
  };
  struct Outcome {
    Event event;
    const char* message;
    bool ended;
  } outcomes[] = {
      {Event::timeUp, "Time limit exceeded!", true}, {Event::localCtrlK, nullptr, false},
      {Event::localCtrlC, nullptr, true},            {Event::callerCtrlK, nullptr, false},
      {Event::callerCtrlC, nullptr, true},           {Event::hangUp, "Carrier lost!", true},
  };
  for (const Member& m : members) {
    for (const Outcome& o : outcomes) {
      SCOPED_TRACE(std::string(m.name) + ", " + eventName(o.event));
      // The first read is the page check after "first"; the event comes after it.
      startCall(o.event, 2);
      std::string screen = view(m.member);
      EXPECT_EQ(screen.find("first"), 1u) << screen;
      EXPECT_EQ(screen.find(notText), std::string::npos) << "decoded to its end:\n" << screen;
      if (o.message) {
        EXPECT_NE(screen.find(o.message), std::string::npos) << screen;
      }
      EXPECT_EQ(callEnded, o.ended);
      EXPECT_EQ(pageLineCount, 1);
      if (std::string_view(m.name) == "-lh1-") {
        // Looked at within the first 64 KiB after the event (128 KiB for a Ctrl-C,
        // which waits for a look with nothing shown since the one before).
        EXPECT_LE(ringPosition - ringStartPosition, 3 * 65536) << "the decoder went on";
      }
    }
  }
}

TEST_F(StopWhileDecoding, ALineHeldBackAfterACtrlKEndsWithinTheRun) {
  // The caller's Ctrl-K comes as the member starts: the line of x is never
  // gathered, so it never grows long enough to be refused.
  startCall(Event::callerCtrlK, 0);
  simulatedUartReceive("\x0b");
  std::string screen = view({.method = "-lh5-", .data = lh5Line, .originalSize = lh5LineSize});
  EXPECT_EQ(screen, "") << screen;
  EXPECT_FALSE(callEnded);
  EXPECT_EQ(linesAllowed, 500);
}

TEST_F(StopWhileDecoding, ACtrlCTypedAheadWhileLinesAreShownWaitsForTheQuestion) {
  // Typed at the console at the first page check: the lines go on to the end.
  std::string text;
  for (int i = 0; i < 1500; ++i) text += std::string(140, char('a' + i % 26)) + "\r\n";
  startCall(Event::localCtrlC, 1, false);
  linesAllowed = 30000;
  pageLineCount = pageNonStopLevel;
  std::string screen = view({.data = bytesOf(text + "last\r\n")});
  EXPECT_NE(screen.find("last"), std::string::npos) << screen;
  EXPECT_FALSE(callEnded);
  EXPECT_EQ(linesAllowed, 30000 - 1501);
  EXPECT_EQ(pendingKeys.view(), "\x03") << "it stays for the next question";
}

TEST_F(StopWhileDecoding, ALineTooLongIsRefusedAtTheEndOfThePackedDataToo) {
  // 32 MiB of x from a handful of packed bytes: all of them come with the first fetch.
  int64_t size = 0;
  std::vector<uint8_t> packed = lh5Member("", 'x', 2, false, size);
  ASSERT_LT(packed.size(), 30u);
  startCall(Event::timeUp, 0, false);
  std::string screen = view({.method = "-lh5-", .data = packed, .originalSize = size});
  startCall(Event::timeUp, 0, false);
  writeText(std::string(200, 'x'));
  newLine();
  writeLine(notText);
  newLine();
  EXPECT_EQ(screen, "\n" + screenText());
  EXPECT_EQ(linesAllowed, 500);
  EXPECT_FALSE(callEnded);
}

}  // namespace
