/*
 * Checks reading an LZH archive front to back through global state: archiveHandle, memberHeader,
 * packedRemaining, bufferedCount and memberEnded. A walk repeats one order of calls:
 * readHeaderSize judges the next size byte, readMemberHeader fills memberHeader, beginMemberData
 * and getMemberByte deliver packed bytes, and endMember moves to the next header. nextMember joins
 * the first two steps. The tests build small archives in memory or open fixtures, then compare
 * file positions, counters and screen text, also for archives that are cut short, damaged or hit
 * by injected read errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "tests/archive/test_archive.h"
#include "tests/support/memory_console.h"
#include "platform/memory/memory.h"

namespace {

// The scratch folder is a member of the fixture, so it is already current when SetUp runs and is
// removed only after TearDown has closed the archive.
class MemberStream : public ::testing::Test {
 protected:
  void SetUp() override {
    startMemoryConsole();
    dosClearFaults();
  }
  // Faults are cleared before the close, so one that a test left pending cannot reach it or the
  // next test.
  void TearDown() override {
    dosClearFaults();
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // Leaves the archive at offset 0, ready for readHeaderSize. It does not close an earlier handle,
  // so tests that open twice close the first themselves. A failed ASSERT here returns from this
  // helper only, not from the calling test.
  void open(const std::vector<uint8_t>& bytes) {
    scratch.write("T.LZH", bytes);
    archiveHandle = openFile("T.LZH", 0);
    ASSERT_GE(archiveHandle, 0);
    seekFile(archiveHandle, 0, 0);
  }
  void openFixture(const char* name) {
    archiveHandle = openFile((std::filesystem::path(PELTO_FIXTURES) / name).string(), 0);
    ASSERT_GE(archiveHandle, 0);
    seekFile(archiveHandle, 0, 0);
  }
  ScratchFolder scratch;
};

// Neighbouring bytes differ by 7 modulo 256, so a skipped or doubled byte shows up. The pattern
// starts 1, 8, 15 and repeats after 256 bytes.
std::vector<uint8_t> counting(int size) {
  std::vector<uint8_t> data(size_t(size), 0);
  for (int i = 0; i < size; ++i) data[size_t(i)] = uint8_t(i * 7 + 1);
  return data;
}

TEST_F(MemberStream, ArchivesWithoutMembersEndAtOnce) {
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0x41, 0x42}}) {
    open(bytes);
    EXPECT_EQ(readHeaderSize(), HeaderSizeKind::end);
    closeFile(archiveHandle);
  }
  // The loop has closed the last handle already; -1 keeps TearDown from closing it again.
  archiveHandle = -1;
  EXPECT_EQ(screenText(), "");
}

// A member without a name already needs 22 bytes after the first two, so 21 is the highest
// impossible size. The file has 40 bytes, so its length is not what rules the header out.
TEST_F(MemberStream, SizeBytesBelowTwentyTwoAreInvalid) {
  for (uint8_t size : {uint8_t(1), uint8_t(21)}) {
    std::vector<uint8_t> bytes(40, 0);
    bytes[0] = size;
    open(bytes);
    EXPECT_EQ(readHeaderSize(), HeaderSizeKind::invalid) << int(size);
    closeFile(archiveHandle);
  }
  archiveHandle = -1;
}

TEST_F(MemberStream, TheInvalidHeaderFixtureEndsAfterItsFirstMember) {
  openFixture("invalid-header.lzh");
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(memberHeader.name.view(), "EDGE200.TXT");
  endMember();
  HeaderSizeKind kind;
  EXPECT_FALSE(nextMember(position, &kind));
  EXPECT_EQ(kind, HeaderSizeKind::invalid);
}

TEST_F(MemberStream, HeaderFieldsAndTheWalkOverManyMembers) {
  openFixture("many.lzh");
  int64_t position;
  int count = 0;
  while (nextMember(position)) {
    ++count;
    std::string name = std::string("NOTE") + char('0' + count / 10) + char('0' + count % 10) + ".TXT";
    EXPECT_EQ(memberHeader.name.view(), name);
    EXPECT_EQ(memberHeader.nameLength, 10);
    EXPECT_EQ(memberHeader.headerSize, 32);
    EXPECT_EQ(std::string_view(memberHeader.method, 5), count % 3 == 0 ? "-lh0-" : "-lh1-");
    EXPECT_EQ(packedRemaining, memberHeader.packedSize);
    // position lies just after the size byte. The checksum byte and the 32 header bytes follow,
    // which makes 33.
    EXPECT_EQ(currentPosition(), position + 33) << "at the first data byte";
    endMember();
    EXPECT_EQ(currentPosition(), position + 33 + memberHeader.packedSize);
  }
  EXPECT_EQ(count, 30);
  // The nextMember call that ended the loop returned before reading a header, so memberHeader
  // still describes the last member.
  EXPECT_EQ(memberHeader.originalSize, 16);  // NOTE30.TXT
  EXPECT_EQ(memberHeader.fileDate >> 9, 10);  // 1990
}

TEST_F(MemberStream, FetchesInPiecesOf512) {
  std::vector<uint8_t> data = counting(1000);
  open(archiveBytes({{.data = data}}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  beginMemberData();
  uint8_t byte = 0;
  getMemberByte(byte);
  EXPECT_EQ(byte, data[0]);
  // The first byte asked for fetches a whole piece: 1000 - 512 = 488 bytes stay in the file, and
  // 511 wait in the buffer.
  EXPECT_EQ(packedRemaining, 488);
  EXPECT_EQ(bufferedCount, 511);
  for (int i = 1; i < 512; ++i) getMemberByte(byte);
  EXPECT_EQ(packedRemaining, 488);
  getMemberByte(byte);
  EXPECT_EQ(byte, data[512]);
  EXPECT_EQ(packedRemaining, 0);
  for (int i = 513; i < 1000; ++i) {
    getMemberByte(byte);
    ASSERT_EQ(byte, data[size_t(i)]);
  }
  // Taking the last byte does not end the member; only the next call, which finds nothing, sets
  // memberEnded. Callers must therefore test the flag after a call and before they use the byte.
  EXPECT_FALSE(memberEnded);
  byte = 0x55;
  getMemberByte(byte);
  EXPECT_TRUE(memberEnded);
  EXPECT_EQ(byte, 0x55) << "no byte, and the caller's byte left as it was";
}

TEST_F(MemberStream, EndMemberLandsAfterTheDataWhateverWasTaken) {
  open(archiveBytes({{.data = counting(1000)}, {.name = "B.TXT", .data = counting(3)}}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  // position - 1 is the member's start; 24 is the size and checksum bytes plus the 22 fixed header
  // bytes.
  int32_t dataEnd = position - 1 + 24 + 5 + 1000;  // the name is 5 bytes
  // The counts cover an untouched member, both sides of the 512-byte piece, a stop inside the
  // second piece and all data taken.
  for (int consumed : {0, 1, 511, 512, 700, 1000}) {
    // Rereading the header at the same position starts the member over, which undoes the previous
    // round's endMember.
    readMemberHeader(position);
    beginMemberData();
    uint8_t byte;
    for (int i = 0; i < consumed; ++i) getMemberByte(byte);
    endMember();
    EXPECT_TRUE(memberEnded);
    EXPECT_EQ(packedRemaining, 0);
    EXPECT_EQ(bufferedCount, 0);
    EXPECT_EQ(currentPosition(), dataEnd) << consumed;
  }
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(memberHeader.name.view(), "B.TXT");
}

TEST_F(MemberStream, AnEmptyMemberEndsAtTheFirstByte) {
  open(archiveBytes({{.data = {}}, {.name = "NEXT.TXT", .data = counting(4)}}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  int32_t dataStart = currentPosition();
  beginMemberData();
  uint8_t byte = 9;
  getMemberByte(byte);
  EXPECT_TRUE(memberEnded);
  EXPECT_EQ(byte, 9);
  // Here endMember follows the header directly, without beginMemberData, and must still stay where
  // the empty data starts.
  readMemberHeader(position);
  endMember();
  EXPECT_EQ(currentPosition(), dataStart);
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(memberHeader.name.view(), "NEXT.TXT");
}

TEST_F(MemberStream, LongNamesKeepSixtyFiveBytesAndTheDataAfterAllOfThem) {
  std::string longName(70, 'N');
  longName[64] = 'L';  // the 65th, kept
  longName[65] = 'X';  // the 66th, dropped
  TestMember first{.name = longName, .data = bytesOf("DATA"), .crc = 0xBEEF};
  TestMember second{.name = "SHORT", .data = bytesOf("xy"), .crc = 0x1234};
  open(archiveBytes({first, second}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(memberHeader.nameLength, 70);
  EXPECT_EQ(memberHeader.name.length, 65);
  // at counts from 1, so this is longName[64], the last byte that was kept.
  EXPECT_EQ(memberHeader.name.at(65), 'L');
  EXPECT_EQ(memberHeader.crc, 0xBEEF);
  beginMemberData();
  uint8_t byte = 0;
  getMemberByte(byte);
  EXPECT_EQ(byte, 'D');
  readMemberHeader(position);
  endMember();
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(memberHeader.name.view(), "SHORT");
  EXPECT_EQ(memberHeader.crc, 0x1234);
}

TEST_F(MemberStream, ExtendedHeadersHaveTheirDataAfterTheExtraBytes) {
  TestMember extended{.name = "EXT.TXT", .data = bytesOf("hello"), .extraHeaderBytes = 3};
  TestMember plain{.name = "PLAIN.TXT", .data = bytesOf("world")};
  open(archiveBytes({extended, plain}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  // 22 fixed bytes, 7 for the name and 3 extra: the size byte covers them all, and the data begins
  // after them.
  EXPECT_EQ(memberHeader.headerSize, 22 + 7 + 3);
  beginMemberData();
  uint8_t byte = 0;
  getMemberByte(byte);
  EXPECT_EQ(byte, 'h');
  readMemberHeader(position);
  endMember();
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(memberHeader.name.view(), "PLAIN.TXT");
}

TEST_F(MemberStream, AHeaderCutShortKeepsThePreviousValues) {
  std::vector<uint8_t> bytes = archiveBytes({{.name = "FIRST.TXT", .data = bytesOf("abc"), .originalSize = 77}}, false);
  std::vector<uint8_t> second = memberBytes({.method = "-lh1-", .name = "SECOND.TXT", .data = bytesOf("zz")});
  // The 12 bytes are size, checksum, 5 of method, 4 of packedSize and 1 of originalSize. Fields
  // that arrived complete are replaced; the others keep the first member's values.
  bytes.insert(bytes.end(), second.begin(), second.begin() + 12);  // up to part of originalSize
  open(bytes);
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  endMember();
  ASSERT_TRUE(nextMember(position));
  EXPECT_EQ(std::string_view(memberHeader.method, 5), "-lh1-");
  EXPECT_EQ(memberHeader.packedSize, 2);
  EXPECT_EQ(memberHeader.originalSize, 77) << "kept";
  EXPECT_EQ(memberHeader.name.view(), "FIRST.TXT") << "kept";
  endMember();
  EXPECT_EQ(readHeaderSize(), HeaderSizeKind::end);
}

// 0x80000010 has its top bit set, so it is negative as a signed 32-bit number. readHeaderSize
// itself must refuse it, since nextMember returns false only on its verdict.
TEST_F(MemberStream, ANegativePackedSizeEndsTheArchiveBeforeTheMember) {
  open(archiveBytes({{.data = bytesOf("ok")}, {.name = "BAD.TXT", .data = bytesOf("x"), .packedSize = 0x80000010}}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  endMember();
  HeaderSizeKind kind;
  EXPECT_FALSE(nextMember(position, &kind));
  EXPECT_EQ(kind, HeaderSizeKind::invalid);
}

TEST_F(MemberStream, AWalkThatGoesBackwardsEnds) {
  open(archiveBytes({{.data = counting(40)}, {.name = "B.TXT", .data = counting(40)}, {.name = "C.TXT", .data = {}}}));
  int64_t first, second, third;
  ASSERT_TRUE(nextMember(first));
  endMember();
  ASSERT_TRUE(nextMember(second));
  endMember();
  ASSERT_TRUE(nextMember(third));
  // A walk whose position went wrong (a failed seek) asks for an earlier header.
  readMemberHeader(second);
  endMember();
  // The file holds an intact header here, but the walk has already passed it. Refusing it keeps a
  // walk that jumped back from going round forever.
  EXPECT_EQ(readHeaderSize(), HeaderSizeKind::invalid);
  // A new walk from the start is sound again.
  seekFile(archiveHandle, 0, 0);
  ASSERT_TRUE(nextMember(first));
  EXPECT_EQ(memberHeader.name.view(), "A.TXT");
}

TEST_F(MemberStream, DataCutByTheEndOfTheFileEndsTheMember) {
  std::vector<uint8_t> bytes = archiveBytes({{.data = counting(600)}}, false);
  bytes.resize(bytes.size() - 400);  // 200 data bytes remain
  open(bytes);
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  beginMemberData();
  uint8_t byte;
  int delivered = 0;
  while (true) {
    getMemberByte(byte);
    if (memberEnded) break;
    ++delivered;
    // Stops the loop if memberEnded is never set.
    ASSERT_LT(delivered, 1000);
  }
  EXPECT_EQ(delivered, 200);
  EXPECT_EQ(packedRemaining, 0);
  EXPECT_EQ(screenText(), "") << "the end of the file is no error";
}

TEST_F(MemberStream, AFailedFetchIsReportedOnceAndEndsTheMember) {
  open(archiveBytes({{.data = counting(1000)}}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  beginMemberData();
  uint8_t byte;
  for (int i = 0; i < 512; ++i) getMemberByte(byte);
  dosInjectFault(dosReadFunction, 30);
  getMemberByte(byte);
  EXPECT_TRUE(memberEnded);
  // Further calls after the failure must not add a second message to the screen.
  for (int i = 0; i < 5; ++i) getMemberByte(byte);
  EXPECT_EQ(screenText(), " DOS error [30] on file [T.LZH] during [READ]");
}

TEST_F(MemberStream, AFailedSizeByteReadKeepsThePreviousSizeByte) {
  open(archiveBytes({{.data = counting(10)}}));
  int64_t position;
  ASSERT_TRUE(nextMember(position));
  endMember();
  dosInjectFault(dosReadFunction, 6);
  EXPECT_EQ(readHeaderSize(), HeaderSizeKind::present);
  // 27 is 22 plus the 5 letters of A.TXT, left from the first member. A successful read would have
  // found the closing 0 and reported the end.
  EXPECT_EQ(memberHeader.headerSize, 27);
  EXPECT_EQ(screenText(), " DOS error [6] on file [T.LZH] during [READ]");
}

// Runs without the fixture, so it sets up the console and closes its handles itself.
TEST(MemberStreamCorpus, ExtendedHeaderArchivesOfRealHosts) {
  if (!std::filesystem::exists(PELTO_CORPUS)) GTEST_SKIP() << "no corpus";
  startMemoryConsole();
  for (const char* name : {"lha_os9_211c_h0_lh1.lzh", "lha_osk_201_h0_lh1.lzh"}) {
    archiveHandle = openFile((std::filesystem::path(PELTO_CORPUS) / name).string(), 0);
    ASSERT_GE(archiveHandle, 0) << name;
    seekFile(archiveHandle, 0, 0);
    int64_t position;
    ASSERT_TRUE(nextMember(position));
    // A header longer than its fixed part and name has extra bytes after the CRC.
    EXPECT_GT(memberHeader.headerSize, 22 + memberHeader.nameLength) << name;
    endMember();
    EXPECT_EQ(readHeaderSize(), HeaderSizeKind::end) << name << ": the member's data ends the file";
    closeFile(archiveHandle);
  }
  archiveHandle = -1;
}

}  // namespace
