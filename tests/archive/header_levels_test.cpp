// Headers of levels 0 to 3 as the walk reads them: names and paths, sizes, where
// the data starts, directory and link entries, and every field at its limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "archive/archive.h"
#include "platform/code_pages.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "platform/memory/memory.h"
#include "tests/archive/level_headers.h"
#include "tests/archive/test_archive.h"
#include "tests/support/memory_console.h"
#include "util/util.h"

namespace {

// One pass over an archive, recorded so a test can check it afterwards. The three vectors run in
// step, so index i in each belongs to the same member. last holds what the final nextMember call
// reported, which tells a regular end from a header that could not be read.
struct Walk {
  std::vector<MemberHeader> members;
  std::vector<std::string> data;
  std::vector<int64_t> passedOver;  // bytesPassedOver before each member
  HeaderSizeKind last = HeaderSizeKind::present;
};

// The walk works on globals (archiveHandle, memberHeader, bytesPassedOver, allHeaderLevels), so
// the fixture sets them before each test and puts them back after. walk writes the bytes and goes
// on to walkFile, which opens them and goes on to walkOpenFile. A test enters at the later steps
// when it made the file itself or keeps one handle for several passes.
class HeaderLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    // File dates are checked hour by hour, so the zone is pinned to UTC. tzset makes the C library
    // take up the new value at once.
    setenv("TZ", "UTC0", 1);
    tzset();
    startMemoryConsole();
    allHeaderLevels = true;
  }
  void TearDown() override {
    allHeaderLevels = false;
    // The handle is closed here, before the scratch folder, a member of the fixture, is destroyed.
    // The -1 keeps a later check from closing the same handle twice.
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // As the viewer's walk: each header, its data, the header again, past the data.
  Walk walk(const std::vector<uint8_t>& bytes) {
    // A test may call walk many times, and each call replaces T.LZH, so the handle left by the
    // previous walk is closed first.
    if (archiveHandle >= 0) closeFile(archiveHandle);
    scratch.write("T.LZH", bytes);
    return walkFile();
  }
  Walk walkFile() {
    archiveHandle = openFile("T.LZH", 0);
    EXPECT_GE(archiveHandle, 0);
    return walkOpenFile();
  }
  // Over the open archive, from its start.
  Walk walkOpenFile() {
    seekFile(archiveHandle, 0, 0);
    Walk w;
    // The bound ends a walk that would never stop. It must stay above the longest walk expected
    // here, 31 members.
    for (int i = 0; i < 40; ++i) {
      int64_t position;
      // A false return ends the walk, with the reason already in w.last. On success position holds
      // the place of this header, which the second reading below needs.
      if (!nextMember(position, &w.last)) break;
      // The header is copied now because the global is filled again for each member, and also by
      // the second reading below.
      w.members.push_back(memberHeader);
      w.passedOver.push_back(bytesPassedOver);
      beginMemberData();
      std::string data;
      // At most 2000 bytes of a member are kept. That is enough for the short texts used here and
      // keeps members of 2 MiB or 2 GiB cheap; a longer member shows up as exactly 2000 bytes.
      for (int k = 0; k < 2000; ++k) {
        uint8_t byte = 0;
        getMemberByte(byte);
        // memberEnded is tested after the call and before the byte is stored, since the call that
        // finds the end delivers no byte of data.
        if (memberEnded) break;
        data.push_back(char(byte));
      }
      w.data.push_back(data);
      // Reading the data has moved the file position, so the header is read again from its own
      // place before endMember steps on to the next one.
      readMemberHeader(position);
      endMember();
    }
    return w;
  }
  ScratchFolder scratch;
};

// The text comes in as a string_view, so a literal passed here ends at its first 0 byte.
std::vector<uint8_t> bytes(std::string_view text) { return bytesOf(text); }

// A plain level-0 member used as a neighbour. Placed after the member under test it shows that the
// walk goes on; placed before a damaged one it shows that earlier members survive. It sets no
// data, and the tests expect "hello" from it.
LevelMember firstMember() {
  LevelMember m;
  m.level = 0;
  m.name = "FIRST.TXT";
  return m;
}

// Makes the checksum of a level-0 or level-1 header right again after a change. Byte 0 counts the
// bytes after the first two, so with h[0] = 30 the sum runs over bytes 2 to 31, modulo 256, and
// goes into byte 1. Without this a changed header would be refused for its checksum and not for
// the rule under test.
void fixChecksum(std::vector<uint8_t>& h) {
  uint8_t sum = 0;
  for (size_t i = 2; i < size_t(h[0]) + 2; ++i) sum = uint8_t(sum + h[i]);
  h[1] = sum;
}

// Flips the lowest bit of the first byte of text, so "name.txt" becomes "oame.txt": still a
// readable name of the same length, which leaves the CRC to notice. A failed ASSERT leaves just
// this helper, not the test that called it.
void flipIn(std::vector<uint8_t>& h, std::string_view text) {
  std::string all(h.begin(), h.end());
  size_t at = all.find(text);
  ASSERT_NE(at, std::string::npos);
  h[at] ^= 1;
}

// Each row's member is written in front of firstMember. The row's own name, kind and data are
// checked, and then the second member, which is found only if the first one's header and data were
// measured to the byte.
TEST_F(HeaderLevels, SoundHeadersOfEveryLevel) {
  struct Row {
    const char* what;
    LevelMember member;
    std::string name;
    MemberKind kind;
    std::string data;
  };
  // Takes the extended headers by value so that a row can list them inline. Method and data keep
  // their defaults unless a row changes them afterwards.
  auto level = [](int n, std::vector<Extended> extended, std::string name = "") {
    LevelMember m;
    m.level = n;
    m.extended = std::move(extended);
    m.name = std::move(name);
    return m;
  };
  LevelMember unixArea = level(0, {}, "DOCS\\A.TXT");
  unixArea.area = {'U', 0, 0, 0, 0, 0, 0xA4, 0x81, 0x57, 0x04, 0xAE, 0x08};
  // In a 0x02 header the byte 0xFF separates the parts of the path, so this one reads as
  // "subdir\subdir2\".
  LevelMember directory = level(1, {{0x02, bytes("subdir\xFFsubdir2\xFF")}, {0x40, {0x10, 0}}});
  directory.method = "-lhd-";
  directory.data = {};
  LevelMember osk = level(2, {{0x01, bytes("gpl-2")}});
  osk.osId = 'K';
  osk.headerCrc = false;
  LevelMember padded = level(2, {{0x01, bytes("padded")}});
  padded.padding = 1;
  // A link is stored as a directory entry whose name holds "|": what stands before it is the name,
  // what follows is the target.
  LevelMember link = level(1, {}, "symlink|target");
  link.method = "-lhd-";
  link.data = {};
  // The "|" falls inside the directory header, so name and target have to be split after directory
  // and file name are joined: "subdir\symlink" and "/absolute/path". The literal is broken before
  // "absolute" because a hex escape takes in every hex digit that follows, and "a" is one.
  LevelMember deepLink = level(2, {{0x02, bytes("subdir\xFFsymlink|\xFF" "absolute\xFF")}, {0x01, bytes("path")}});
  deepLink.method = "-lhd-";
  deepLink.data = {};
  // No 0x01 header and no data: the member counts as a directory although its method is not -lhd-.
  LevelMember noName = level(2, {{0x02, bytes("MainDir\xFF")}});
  noName.data = {};
  // The name holding a 0 byte is given its length, 12 + 1 + 7 = 20, because a string made from the
  // bare literal would stop at the 0. In the row with control characters each of 1Bh, 07h and the
  // line feed becomes one "?", and the printable "[2J" between them stays.
  Row rows[] = {
      {"level 0 with a Unix area", unixArea, "DOCS\\A.TXT", MemberKind::file, "hello"},
      {"level 0 name with a 0 byte", level(0, {}, std::string("metadata.txt\0comment", 20)), "metadata.txt",
       MemberKind::file, "hello"},
      {"level 0 with / separators and an empty part", level(0, {}, "a/b//c.txt"), "a\\b\\c.txt", MemberKind::file,
       "hello"},
      {"level 1, packed size counting three extended headers",
       level(1, {{0x54, {1, 2, 3, 4}}, {0x50, {0xA4, 0x81}}}, "A.TXT"), "A.TXT", MemberKind::file, "hello"},
      {"level 1 name from 0x01", level(1, {{0x01, bytes("new.txt")}}, "OLD"), "new.txt", MemberKind::file, "hello"},
      {"level 1 directory entry", directory, "subdir\\subdir2\\", MemberKind::directory, ""},
      {"level 2 directory without a closing 0xFF",
       level(2, {{0x01, bytes("hello.txt")}, {0x02, bytes("subdir")}}), "subdir\\hello.txt", MemberKind::file,
       "hello"},
      {"level 2 from OS-9/68k, size stored 2 short", osk, "gpl-2", MemberKind::file, "hello"},
      {"level 2 with a padding byte after the chain", padded, "padded", MemberKind::file, "hello"},
      {"level 3", level(3, {{0x01, bytes("three.txt")}, {0x02, bytes("d\xFF")}}), "d\\three.txt",
       MemberKind::file, "hello"},
      {"level 1 link", link, "symlink", MemberKind::link, ""},
      {"level 2 link inside directory parts", deepLink, "subdir\\symlink", MemberKind::link, ""},
      {"control characters in a name", level(2, {{0x01, bytes("a\x1b[2Jb\x07\n.txt")}}), "a?[2Jb??.txt",
       MemberKind::file, "hello"},
      {"a stored member without a file name", noName, "MainDir\\", MemberKind::directory, ""},
      {"absolute path with ..", level(2, {{0x02, bytes("\xFF" "etc\xFF..\xFF")}, {0x01, bytes("x")}}),
       "\\etc\\..\\x", MemberKind::file, "hello"},
  };
  for (const Row& row : rows) {
    Walk w = walk(levelArchiveBytes({row.member, firstMember()}));
    // Fatal, since the lines below index both members.
    ASSERT_EQ(w.members.size(), 2u) << row.what;
    EXPECT_EQ(w.last, HeaderSizeKind::end) << row.what;
    EXPECT_EQ(w.members[0].name.view(), row.name) << row.what;
    EXPECT_EQ(int(w.members[0].kind), int(row.kind)) << row.what;
    EXPECT_EQ(w.data[0], row.data) << row.what;
    EXPECT_EQ(w.members[1].name.view(), "FIRST.TXT") << row.what << ": the walk goes on";
    EXPECT_EQ(w.data[1], "hello") << row.what;
  }
  // The rows have no column for a link's target, so this member is walked once more to check it.
  // The target keeps "/" as its separator, while member names are shown with "\".
  Walk w = walk(levelArchiveBytes({deepLink}));
  EXPECT_EQ(w.members[0].linkTarget.view(), "/absolute/path");
}

TEST_F(HeaderLevels, AShiftJisPairEndingIn5ChIsNoSeparator) {
  // "表" is 95h 5Ch, "ソ" 83h 5Ch: under Shift_JIS one character each; under code
  // page 437 the 5Ch is a "\" as ever.
  struct Row {
    const char* what;
    std::vector<Extended> extended;
    // The second row is where the two names differ in their bytes. Under Shift_JIS the directory
    // 83h 5Ch ends in a character, so a separator is added: 83 5C 5C, then A.TXT. Under code page
    // 437 that 5Ch already is the separator: 83 5C, then A.TXT. In the other two rows both names
    // are the same bytes, and the split shows in fileName.
    std::string shiftJisName, cp437Name;
    MemberKind shiftJisKind, cp437Kind;
    std::string shiftJisFileName;
  } rows[] = {
      // A member that holds data is a file, whatever its name ends with.
      {"a name ending in a pair's 5Ch", {{0x01, bytes("\x95\x5C")}}, "\x95\x5C", "\x95\\", MemberKind::file,
       MemberKind::file, "\x95\x5C"},
      {"a directory ending in one", {{0x01, bytes("A.TXT")}, {0x02, bytes("\x83\x5C\xFF")}}, "\x83\x5C\\A.TXT",
       "\x83\\A.TXT", MemberKind::file, MemberKind::file, "A.TXT"},
      {"one inside a name", {{0x01, bytes("\x95\x5C\x8E\xA6.TXT")}, {0x02, bytes("DOC\xFF")}},
       "DOC\\\x95\x5C\x8E\xA6.TXT", "DOC\\\x95\\\x8E\xA6.TXT", MemberKind::file, MemberKind::file,
       "\x95\x5C\x8E\xA6.TXT"},
  };
  for (const Row& row : rows) {
    for (TextPage page : {TextPage::shiftJis, TextPage::cp437}) {
      textPage = page;
      LevelMember m;
      m.extended = row.extended;
      Walk w = walk(levelArchiveBytes({m}));
      // The default page is put back before any check, because a failing ASSERT leaves the test at
      // once and would hand Shift_JIS on to the tests after it.
      textPage = TextPage::cp437;
      ASSERT_EQ(w.members.size(), 1u) << row.what;
      bool sjis = page == TextPage::shiftJis;
      EXPECT_EQ(w.members[0].name.view(), sjis ? row.shiftJisName : row.cp437Name) << row.what << " " << sjis;
      EXPECT_EQ(int(w.members[0].kind), int(sjis ? row.shiftJisKind : row.cp437Kind)) << row.what << " " << sjis;
      if (sjis) {
        EXPECT_EQ(w.members[0].fileName.view(), row.shiftJisFileName) << row.what;
      }
    }
  }
}

TEST_F(HeaderLevels, SizesOfSixtyFourBitsAndTimes) {
  LevelMember big;
  // Two 64-bit sizes, low byte first: packed 5, and unpacked 0119400000h = 4294967296 + 423624704
  // = 4718592000.
  big.extended = {{0x42, {5, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x40, 0x19, 0x01, 0, 0, 0}}};
  // The 32-bit field of the header holds the low half of the unpacked size, so a reader that
  // missed the 0x42 header would report 423624704.
  big.originalSize = 423624704;
  big.time = 946684800 + 3661;  // 2000-01-01 01:01:01 UTC
  LevelMember level1;
  level1.level = 1;
  level1.name = "T";
  level1.extended = {{0x54, {0x3D, 0x0E, 0x6D, 0x38}}};  // replaces the DOS time
  Walk w = walk(levelArchiveBytes({big, level1}));
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].unpackedSize, 4718592000);
  // originalSize does not wrap for a size it cannot hold; it stops at 2^31 - 1, while unpackedSize
  // has the full value.
  EXPECT_EQ(w.members[0].originalSize, 2147483647);
  EXPECT_EQ(w.members[0].dataLength, 5);
  EXPECT_EQ(w.data[0], "hello");
  // 01-01-00 01:01:00 as DOS date and time (two seconds a step).
  EXPECT_EQ(w.members[0].fileDate, uint16_t((20 << 9) | (1 << 5) | 1));
  // The seconds field counts steps of two, so the one second of 01:01:01 becomes 0.
  EXPECT_EQ(w.members[0].fileTime, uint16_t((1 << 11) | (1 << 5) | 0));
  // The same four bytes as in the 0x54 header above, read low byte first: 1999-12-31 20:12:45 UTC.
  // The year field is therefore 1999 - 1980 = 19 and the hour 20.
  std::time_t t = 0x386D0E3D;
  const std::tm* tm = std::gmtime(&t);
  EXPECT_EQ(w.members[1].fileDate >> 9, (tm->tm_year + 1900 - 1980) % 100);
  EXPECT_EQ(w.members[1].fileTime >> 11, tm->tm_hour);
}

// Each row damages one header in one way. The walk must keep the member before it and then report
// invalid, not a regular end of the archive.
TEST_F(HeaderLevels, DamagedHeadersEndTheWalkAfterTheMembersBefore) {
  struct Row {
    const char* what;
    int level;
    // Works on the bytes of the finished header. A row that needs a valid checksum after its
    // change calls fixChecksum itself.
    std::function<void(std::vector<uint8_t>&)> change;
  };
  Row rows[] = {
      {"fewer than 22 bytes left", 2, [](std::vector<uint8_t>& h) { h.resize(21); }},
      {"level 4", 2, [](std::vector<uint8_t>& h) { h[20] = 4; }},
      {"level 0 header past the end of the file", 0, [](std::vector<uint8_t>& h) { h.resize(30); }},
      {"level 0 checksum one bit off", 0, [](std::vector<uint8_t>& h) { h[1] ^= 1; }},
      {"level 1 checksum one bit off", 1, [](std::vector<uint8_t>& h) { h[1] ^= 1; }},
      {"level 0 header size below 22 + n",
       0,
       [](std::vector<uint8_t>& h) {
         // The size is one too small for the name the header holds. With the checksum made right,
         // the length rule is what has to refuse it.
         h[0] = uint8_t(h[0] - 1);
         fixChecksum(h);
       }},
      {"level 1 header size below 25 + n",
       1,
       [](std::vector<uint8_t>& h) {
         h[0] = uint8_t(h[0] - 1);
         fixChecksum(h);
       }},
      {"level 1 extended header of size 1",
       1,
       [](std::vector<uint8_t>& h) {
         // A level-1 base header is h[0] + 2 bytes long, so its last word, the size of the first
         // extended header, stands at index h[0]. A size of 1 cannot even cover the two-byte size
         // field. The word lies in the summed range, hence the new checksum.
         putWord(h, h[0], 1, 2);
         fixChecksum(h);
       }},
      {"level 3 extended header of size 4", 3, [](std::vector<uint8_t>& h) { putWord(h, 28, 4, 4); }},
      {"level 1 extended header past the end of the file",
       1,
       [](std::vector<uint8_t>& h) {
         putWord(h, h[0], 0xFFFF, 2);
         fixChecksum(h);
       }},
      {"level 2 extended header past the header's size", 2, [](std::vector<uint8_t>& h) { putWord(h, 24, 0x200, 2); }},
      {"level 1 extended headers larger than the packed size",
       1,
       [](std::vector<uint8_t>& h) {
         // Offset 7 holds the packed size, which at level 1 counts the extended headers too. The
         // one for "name.txt" alone takes 1 + 8 + 2 = 11 bytes, so with 2 the length of the data
         // would come out negative.
         putWord(h, 7, 2, 4);
         fixChecksum(h);
       }},
      {"level 2 header size 25", 2, [](std::vector<uint8_t>& h) { putWord(h, 0, 25, 2); }},
      {"level 3 header size 31", 3, [](std::vector<uint8_t>& h) { putWord(h, 24, 31, 4); }},
      {"level 3 word size 2", 3, [](std::vector<uint8_t>& h) { putWord(h, 0, 2, 2); }},
      {"level 2 header past the end of the file", 2, [](std::vector<uint8_t>& h) { putWord(h, 0, 0x0FFF, 2); }},
      {"level 1 header CRC one bit off", 1, [](std::vector<uint8_t>& h) { flipIn(h, "name.txt"); }},
      {"level 2 header CRC one bit off", 2, [](std::vector<uint8_t>& h) { flipIn(h, "name.txt"); }},
      {"level 3 header CRC one bit off", 3, [](std::vector<uint8_t>& h) { flipIn(h, "name.txt"); }},
  };
  for (const Row& row : rows) {
    LevelMember bad;
    bad.level = row.level;
    // Level 1 gets both names. "FIXED.TXT" is in the part the checksum covers, "name.txt" in an
    // extended header outside it, so a flipped bit in the latter is seen by the header CRC alone.
    if (row.level <= 1) bad.name = "FIXED.TXT";
    if (row.level >= 1) bad.extended = {{0x01, bytes("name.txt")}};
    bad.change = row.change;
    // Last in the file, so that "the end of the file" is the header's own.
    Walk w = walk(levelArchiveBytes({firstMember(), bad}, false));
    EXPECT_EQ(w.members.size(), 1u) << row.what;
    EXPECT_EQ(w.last, HeaderSizeKind::invalid) << row.what;
  }
}

TEST_F(HeaderLevels, MixedLevelsInOneWalkAndNothingAfterTheEndMarker) {
  std::vector<LevelMember> members(4);
  for (int level = 0; level < 4; ++level) {
    members[size_t(level)].level = level;
    members[size_t(level)].name = "L" + std::to_string(level);
    // Levels 2 and 3 take their name from a 0x01 header; levels 0 and 1 have it in the fixed part.
    if (level >= 2) members[size_t(level)].extended = {{0x01, bytes("L" + std::to_string(level))}};
  }
  std::vector<uint8_t> archive = levelArchiveBytes(members);
  archive.insert(archive.end(), {0x16, 0x55, 1, 2, 3});  // after the end marker
  Walk w = walk(archive);
  ASSERT_EQ(w.members.size(), 4u);
  EXPECT_EQ(w.last, HeaderSizeKind::end);
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(w.members[size_t(level)].headerLevel, level);
    EXPECT_EQ(w.members[size_t(level)].name.view(), "L" + std::to_string(level));
    EXPECT_EQ(w.data[size_t(level)], "hello");
  }
}

// The size word of a level-2 header comes first, low byte first. A size of 256 is stored as 00 01,
// and a leading 0 is the archive's end marker, so neither this member nor the sound one after it
// is listed.
TEST_F(HeaderLevels, ALevelTwoHeaderOf256BytesReadsAsTheEnd) {
  LevelMember m;
  m.extended = {{0x01, bytes("x")}};
  // 26 fixed bytes, 4 and 5 for the chain, and 221 of padding make 256. The ASSERT below stops the
  // test if the helper's layout no longer adds up to that.
  m.padding = 256 - 26 - 4 - 5;  // the chain: 0x00 (5 bytes) and 0x01 (4)
  ASSERT_EQ(levelMemberBytes(m)[0], 0);
  Walk w = walk(levelArchiveBytes({m, firstMember()}));
  EXPECT_TRUE(w.members.empty());
  EXPECT_EQ(w.last, HeaderSizeKind::end);
}

TEST_F(HeaderLevels, DataPastTheEndOfTheFileIsListedAndEndsTheWalk) {
  LevelMember m;
  m.extended = {{0x01, bytes("cut.txt")}};
  m.headerCrc = false;
  // The header claims 100000 bytes where 5 and the end marker follow. dataLength keeps the claim,
  // cutShort marks the member, and the data is what the file really holds.
  m.change = [](std::vector<uint8_t>& h) { putWord(h, 7, 100000, 4); };
  Walk w = walk(levelArchiveBytes({firstMember(), m}));
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_TRUE(w.members[1].cutShort);
  EXPECT_EQ(w.members[1].dataLength, 100000);
  EXPECT_EQ(w.data[1], std::string("hello") + '\0');  // what is there, the end marker too
  EXPECT_EQ(w.last, HeaderSizeKind::end);
}

// Where the walk stands on no header that reads whole, it looks for the next
// one: after a program's own bytes (a self-extracting archive), past a damaged
// header, inside a member whose data runs past the end; and 1Ah or 0 padding
// ends the archive. Reading at level 0 alone keeps stopping there.
TEST_F(HeaderLevels, TheWalkFindsTheNextWholeHeader) {
  auto stub = [](size_t size) {
    // A program's bytes, with its own messages naming a method.
    std::vector<uint8_t> b(size);
    // A fixed pattern instead of random bytes, so that each run searches the same stub.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + 3);
    // With a table of method names, as an unpacker holds one.
    static const char message[] = "MZ This unpacks -lh5- and -lh0- members: -lh5-\0-lh0-\0-lh1-\0-lh5-\0";
    // sizeof takes in the 0 bytes inside the message and the closing one; a string made from the
    // pointer alone would end at the first 0.
    const std::string text(message, sizeof message);
    // The message is repeated every 4096 bytes, so a long stub offers false method names
    // throughout. A stub too short for it, such as the one of 1 byte, gets none.
    for (size_t at = 0; at + text.size() < size; at += 4096) std::copy(text.begin(), text.end(), b.begin() + long(at));
    return b;
  };
  // The values none to stub1MiB index the array sizes in build, so these five must stay first and
  // in this order.
  enum Damage { none, stub1, stub2000, stub70000, stub1MiB, thirdHeader, secondHeader, firstHeader, cutFifth,
                noEndByte, xmodem, zeros, junkAfter, stubThenDamaged };
  struct Case {
    const char* what;
    Damage damage;
    size_t members;
    HeaderSizeKind last;
    int passedAt;    // the member (counted from 0) whose header was passed over, or -1
    int cutMember;   // the member cut short, or -1
    // Reading level 0 alone, of the same archive at level 0: "MZ" reads as a
    // header of 77 bytes.
    size_t levelZeroMembers;
    HeaderSizeKind levelZeroLast;
  } cases[] = {
      {"a whole archive", none, 30, HeaderSizeKind::end, -1, -1, 30, HeaderSizeKind::end},
      {"a stub of 1 byte", stub1, 30, HeaderSizeKind::end, -1, -1, 0, HeaderSizeKind::invalid},
      {"a stub of 2000 bytes", stub2000, 30, HeaderSizeKind::end, -1, -1, 1, HeaderSizeKind::end},
      {"a stub of 70000 bytes", stub70000, 30, HeaderSizeKind::end, -1, -1, 1, HeaderSizeKind::end},
      {"a stub of 1 MiB and 17 bytes", stub1MiB, 30, HeaderSizeKind::end, -1, -1, 1, HeaderSizeKind::end},
      {"the third header's checksum or CRC wrong", thirdHeader, 29, HeaderSizeKind::end, 2, -1, 30,
       HeaderSizeKind::end},  // level 0 does not check
      {"the second header's size byte 1", secondHeader, 29, HeaderSizeKind::end, 1, -1, 1, HeaderSizeKind::invalid},
      {"the first header's size byte 1", firstHeader, 29, HeaderSizeKind::end, 0, -1, 0, HeaderSizeKind::invalid},
      {"a member's data past the end, in the middle", cutFifth, 30, HeaderSizeKind::end, -1, 4, 5,
       HeaderSizeKind::end},
      {"no end byte", noEndByte, 30, HeaderSizeKind::end, -1, -1, 30, HeaderSizeKind::end},
      {"1Ah to the next 128 bytes", xmodem, 30, HeaderSizeKind::end, -1, -1, 31, HeaderSizeKind::end},
      {"zeros to the end", zeros, 30, HeaderSizeKind::end, -1, -1, 30, HeaderSizeKind::end},
      {"a stub, then a damaged first header", stubThenDamaged, 29, HeaderSizeKind::end, 0, -1, 1, HeaderSizeKind::end},
      {"other bytes after the last member", junkAfter, 30, HeaderSizeKind::invalid, -1, -1, 31,
       HeaderSizeKind::end},
  };
  // Thirty members of levels 0 to 3 in turn, or of level 0 alone.
  auto build = [&](Damage damage, bool levelZero, std::vector<size_t>& starts) {
    std::vector<LevelMember> members;
    for (int i = 0; i < 30; ++i) {
      LevelMember m;
      m.level = levelZero ? 0 : i % 4;
      std::string name = "M" + std::to_string(i) + ".TXT";
      if (m.level <= 1) m.name = name;
      if (m.level >= 1) m.extended = {{0x01, bytes(name)}};
      m.data = bytes("member " + std::to_string(i) + "\r\n");
      members.push_back(m);
    }
    std::vector<uint8_t> a = levelArchiveBytes(members);
    starts = {0};
    for (const LevelMember& m : members) starts.push_back(starts.back() + levelMemberBytes(m).size());
    auto fix = [&](size_t at) {  // a level-0 or level-1 checksum made right again
      uint8_t sum = 0;
      for (size_t i = at + 2; i < at + 2 + a[at]; ++i) sum = uint8_t(sum + a[i]);
      a[at + 1] = sum;
    };
    size_t sizes[] = {0, 1, 2000, 70000, (1 << 20) + 17};
    switch (damage) {
      case stub1: case stub2000: case stub70000: case stub1MiB: {
        std::vector<uint8_t> b = stub(sizes[damage]);
        a.insert(a.begin(), b.begin(), b.end());
        break;
      }
      case stubThenDamaged: {
        a[1] ^= 0x55;
        std::vector<uint8_t> b = stub(2000);
        a.insert(a.begin(), b.begin(), b.end());
        break;
      }
      // In the archive of level 0 alone this byte is the checksum. In the mixed one the third
      // member is of level 2, where it is the high byte of the header's size.
      case thirdHeader: a[starts[2] + 1] ^= 0x55; break;
      case secondHeader: a[starts[1]] = 1; break;
      case firstHeader: a[0] = 1; break;
      // The fifth member is of level 0 in both archives (4 % 4 = 0), so its checksum can be made
      // right. The header then reads whole, and its claim of 2^30 bytes of data is the sole
      // damage.
      case cutFifth: putWord(a, starts[4] + 7, 1u << 30, 4); fix(starts[4]); break;
      case noEndByte: a.pop_back(); break;
      // Fills up to the next multiple of 128 and adds at least one 1Ah even when the size already
      // is a multiple: 256 becomes 384.
      case xmodem: a.pop_back(); a.resize((a.size() / 128 + 1) * 128, 0x1A); break;
      case zeros: a.pop_back(); a.resize(a.size() + 300, 0); break;
      case junkAfter: a.pop_back(); a.insert(a.end(), {0x1A, 0x1A, 'x', 0x1A}); break;
      case none: break;
    }
    return a;
  };
  for (const Case& c : cases) {
    std::vector<size_t> starts;
    Walk w = walk(build(c.damage, false, starts));
    ASSERT_EQ(w.members.size(), c.members) << c.what;
    EXPECT_EQ(w.last, c.last) << c.what;
    // i counts the members found, n the members written. With passedAt = 2, n steps from 1 to 3
    // while i goes from 1 to 2, so names and data are compared with the right originals.
    for (size_t i = 0, n = 0; i < w.members.size(); ++i, ++n) {
      if (c.passedAt >= 0 && n == size_t(c.passedAt)) ++n;  // the damaged member is not among them
      EXPECT_EQ(w.members[i].name.view(), "M" + std::to_string(n) + ".TXT") << c.what;
      EXPECT_EQ(w.data[i], "member " + std::to_string(n) + "\r\n") << c.what << " " << n;
      // The bytes passed over are charged to the first member after the damaged one, and they are
      // that damaged member's full length, header and data. A stub in front is not counted: for
      // the stub with a damaged first header the figure is starts[1] - starts[0], without the
      // 2000.
      int64_t passed = int(n) == c.passedAt + 1 && c.passedAt >= 0 ? int64_t(starts[n] - starts[n - 1]) : 0;
      EXPECT_EQ(w.passedOver[i], passed) << c.what << " " << n;
      EXPECT_EQ(w.members[i].cutShort, int(n) == c.cutMember) << c.what << " " << n;
      if (int(n) == c.cutMember) {
        // What the header claims less what was there: "member 4" with its line end is 10 bytes, so
        // 2^30 - 10 are missing.
        EXPECT_EQ(w.members[i].dataMissing, (1 << 30) - int64_t(w.data[i].size())) << c.what;
      }
    }
    // Level 0 alone is tried on an archive of its own with the same damage. The flag is set back
    // before the checks, because the next case needs all levels again.
    allHeaderLevels = false;
    Walk levelZero = walk(build(c.damage, true, starts));
    allHeaderLevels = true;
    EXPECT_EQ(levelZero.members.size(), c.levelZeroMembers) << c.what << ", level 0 alone";
    EXPECT_EQ(levelZero.last, c.levelZeroLast) << c.what << ", level 0 alone";
  }
}

// A search for the next whole header reads to where it ends, at worst the end
// of the file. The walk reads each header twice, and the viewer walks the
// archive twice (to choose its code page, then to list it): the place is
// still searched once.
TEST_F(HeaderLevels, ADamagedPlaceIsSearchedOnce) {
  constexpr size_t placeSize = 2 << 20;
  // 2097152 / 16384 = 128 reads for one search of the place.
  constexpr int placeReads = int(placeSize / 16384);
  const std::vector<uint8_t> place(placeSize, 'U');
  LevelMember cut;
  cut.extended = {{0x01, bytes("cut.txt")}};
  cut.headerCrc = false;
  cut.data = place;
  cut.change = [](std::vector<uint8_t>& h) { putWord(h, 7, 1u << 30, 4); };
  LevelMember last;
  last.extended = {{0x01, bytes("last.txt")}};
  std::vector<uint8_t> damaged = levelArchiveBytes({firstMember(), last});
  // Inserted exactly between the two members, so the bytes passed over before the second must
  // equal placeSize.
  damaged.insert(damaged.begin() + long(levelMemberBytes(firstMember()).size()), place.begin(), place.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    const char* lastName;
    int64_t passedOver;
    int64_t dataMissing;
  } cases[] = {
      {"the last member cut short", levelArchiveBytes({firstMember(), cut}), "cut.txt", 0,
       (1 << 30) - int64_t(placeSize) - 1},
      {"damaged bytes between two members", damaged, "last.txt", int64_t(placeSize), 0},
  };
  for (const Case& c : cases) {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    scratch.write("T.LZH", c.archive);
    archiveHandle = openFile("T.LZH", 0);
    ASSERT_GE(archiveHandle, 0);
    dosCountCalls();
    // Both passes use one open handle and one count of calls, so whatever the second pass searches
    // again is added to the first.
    for (int pass = 0; pass < 2; ++pass) {
      Walk w = walkOpenFile();
      ASSERT_EQ(w.members.size(), 2u) << c.what << " " << pass;
      EXPECT_EQ(w.members[1].name.view(), c.lastName) << c.what << " " << pass;
      EXPECT_EQ(w.passedOver[1], c.passedOver) << c.what << " " << pass;
      EXPECT_EQ(w.members[1].dataMissing, c.dataMissing) << c.what << " " << pass;
    }
    int reads = dosCallCount(dosReadFunction);
    dosSetFaultHook(nullptr);
    EXPECT_GE(reads, placeReads) << c.what;
    // The limit is 128 * 3 / 2 = 192. One search and the ordinary header reads stay below it,
    // while a second search would need at least 256.
    EXPECT_LE(reads, placeReads * 3 / 2) << c.what;
  }
}

// A path longer than the 600 bytes held loses the end of its directory, never
// its file name: a member that holds data is never a folder.
TEST_F(HeaderLevels, AFileWithAPathTooLongKeepsItsName) {
  LevelMember m;
  m.extended = {{0x01, bytes("readme.txt")}, {0x02, bytes(std::string(700, 'd'))}};
  Walk w = walk(levelArchiveBytes({m, firstMember()}));
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(int(w.members[0].kind), int(MemberKind::file));
  EXPECT_EQ(w.members[0].fileName.view(), "readme.txt");
  EXPECT_EQ(w.data[0], "hello");
  LevelMember slash;
  // The separator comes from the file name itself here, not from a directory header. Having data
  // still makes the member a file.
  slash.extended = {{0x01, bytes("notes/")}};
  w = walk(levelArchiveBytes({slash}));
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(int(w.members[0].kind), int(MemberKind::file)) << "a name ending in a separator, with data";
  EXPECT_EQ(w.data[0], "hello");
}

// Filespecs against members of every level: at levels 1 to 3 the file name is
// matched whole, however long the path; at level 0 the shown name's first 12
// characters, as ever.
TEST_F(HeaderLevels, FilespecsSeeTheEndOfLongNames) {
  const std::string longDirectory = "projects\\archive\\documentation\\release-notes\\2024";
  const std::string longFile = "a-very-long-file-name-past-twelve.txt";
  struct Case {
    int level;
    std::string directory, name, filespec;
    bool matches;
  };
  // The two level-0 rows that fail show the cut at 12 characters: "LONGFILENAME.TXT" is compared
  // as "LONGFILENAME" and "DIR\SUB\FILE.TXT" as "DIR\SUB\FILE", both without their extension.
  const Case cases[] = {
      {2, longDirectory, "readme.txt", "*.TXT", true},
      {2, longDirectory, "readme.txt", "README.TXT", true},
      {2, longDirectory, "readme.txt", "README.*", true},
      {2, longDirectory, "readme.txt", "*.DOC", false},
      {2, longDirectory, "readme.txt", "PROJ*", true},  // the shown name's start, as before
      {2, longDirectory, "readme", "*.", true},
      {2, "", "readme.txt", "*.", false},
      {1, "", longFile, "*.TXT", true},
      {3, longDirectory, longFile, "*TWELVE.TXT", true},
      {3, longDirectory, longFile, "*.TX", false},
      {2, "", "my file.txt", "*.TXT", true},
      {2, "docs", "", "DOCS", true},  // a directory entry by its own name
      {0, "", "LONGFILENAME.TXT", "*.TXT", false},
      {0, "", "DIR\\SUB\\FILE.TXT", "*.TXT", false},
      {0, "", "README.TXT", "*.TXT", true},
  };
  for (const Case& c : cases) {
    LevelMember m;
    m.level = c.level;
    if (c.level <= 1) m.name = c.name;
    if (c.level >= 1) {
      if (c.level >= 2) m.extended.push_back({0x01, bytes(c.name)});
      if (!c.directory.empty()) m.extended.push_back({0x02, bytes(c.directory)});
    }
    if (c.name.empty()) m.method = "-lhd-";
    Walk w = walk(levelArchiveBytes({m}));
    ASSERT_EQ(w.members.size(), 1u) << c.name;
    // memberMatches is given the filespec and the shown name but not the member, so the global
    // header is set to the member under test first; the walk may have left something else there.
    memberHeader = w.members[0];
    ShortString<64> shown(normalizeName(memberHeader.name));
    // The filespecs in the table are upper case, so the shown name is raised to match.
    upperCase(shown);
    EXPECT_EQ(memberMatches(c.filespec, shown), c.matches)
        << "level " << c.level << " " << c.directory << " " << c.name << " vs " << c.filespec;
  }
}

// A sparse file: the first member's data runs to past 2 GiB without a byte
// written there, and the second header stands beyond it.
TEST_F(HeaderLevels, ArchivesOfTwoGibibytesAndMore) {
  // 4096 bytes past 2^31, so offsets and sizes no longer fit a signed 32-bit integer.
  constexpr uint64_t secondAt = (uint64_t(1) << 31) + 4096;
  LevelMember first;
  first.extended = {{0x01, bytes("big.bin")}};
  first.headerCrc = false;
  first.data.clear();
  std::vector<uint8_t> header = levelMemberBytes(first);
  // The size is chosen so that the data ends exactly where the second header is appended. Both
  // size fields are patched after the header was built, which is why it carries no CRC.
  const uint64_t packed = secondAt - header.size();
  putWord(header, 7, packed, 4);
  putWord(header, 11, packed, 4);
  LevelMember second;
  second.extended = {{0x01, bytes("after.txt")}};
  std::vector<uint8_t> tail = levelArchiveBytes({second});

  scratch.write("T.LZH", header);
  // Growing the file this way makes the new part read as zeros without writing it.
  std::filesystem::resize_file(scratch.path() / "T.LZH", secondAt);
  {
    // The inner block closes the stream, so the tail is on disk before the file's size is checked
    // and the walk opens it.
    std::ofstream out(scratch.path() / "T.LZH", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  ASSERT_EQ(std::filesystem::file_size(scratch.path() / "T.LZH"), secondAt + tail.size());
  Walk w = walkFile();
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].name.view(), "big.bin");
  EXPECT_EQ(w.members[0].dataLength, int64_t(packed));
  EXPECT_FALSE(w.members[0].cutShort);
  EXPECT_EQ(w.data[0], std::string(2000, '\0')) << "the hole reads as zeros";
  EXPECT_EQ(w.members[1].name.view(), "after.txt");
  EXPECT_EQ(w.data[1], "hello");
  EXPECT_EQ(w.last, HeaderSizeKind::end);
}

// 0xBB3D is the well-known check value of CRC-16/ARC for "123456789". That CRC starts at 0, so an
// empty text, and zeros of whatever length, leave it at 0.
TEST(Crc16, CheckValues) {
  auto crc = [](std::string_view text) {
    return crc16(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  EXPECT_EQ(crc("123456789"), 0xBB3D);
  EXPECT_EQ(crc(""), 0);
  EXPECT_EQ(crc(std::string(1000, '\0')), 0);
  EXPECT_EQ(crc("hello world\n"), 0x9778);
}

}  // namespace
