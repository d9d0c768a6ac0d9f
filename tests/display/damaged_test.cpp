// Damaged archives through the member walk, the stream, the filter and the
// decoder: whatever the damage, every walk ends, every view ends, and the
// messages are the ones the format rules give.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "archive/archive.h"
#include "display/display.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/decoder_support.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

struct WalkResult {
  int members = 0;
  bool invalid = false;
};

// The listing walk with every -lh0- or -lh1- member viewed on the way.
WalkResult walkAndView(const std::string& name, bool view) {
  // An archive that cannot be opened gives the same result as an empty one: no members and not
  // invalid.
  WalkResult result;
  archiveHandle = openFile(name, 0);
  if (archiveHandle < 0) return result;
  seekFile(archiveHandle, 0, 0);
  int64_t position;
  HeaderSizeKind kind;
  // The loop also ends at a bad header, so kind is looked at after it: it tells how the last call,
  // the one that found no member, ended.
  while (nextMember(position, &kind)) {
    ++result.members;
    // The break comes at 100001 members, one more than RandomFlips allows, so a walk that never
    // ends shows as a failure and not as a hang.
    if (result.members > 100000) break;  // a loop: the test fails below
    if (view) {
      startFakeCall();
      // Set after startFakeCall, so that its set-up cannot replace these limits.
      pageLength = 30000;
      linesAllowed = 30000;
      viewMember();
      // The view has read on into the member's data, so the header is read again from its own
      // position before endMember moves the walk along.
      readMemberHeader(position);
    }
    endMember();
  }
  result.invalid = kind == HeaderSizeKind::invalid;
  closeFile(archiveHandle);
  archiveHandle = -1;
  return result;
}

std::vector<uint8_t> fixture(const char* name) { return readWholeFile(std::filesystem::path(PELTO_FIXTURES) / name); }

TEST(Damaged, TheDamagedFixtures) {
  startFakeCall();
  std::filesystem::path previous = std::filesystem::current_path();
  // The fixtures are opened by bare name from here on. The checks are EXPECT, which carry on after
  // a failure; an ASSERT would return before the folder is put back.
  std::filesystem::current_path(PELTO_FIXTURES);
  WalkResult empty = walkAndView("empty.lzh", true);
  EXPECT_EQ(empty.members, 0);
  EXPECT_FALSE(empty.invalid);
  WalkResult invalid = walkAndView("invalid-header.lzh", false);
  EXPECT_EQ(invalid.members, 1);
  EXPECT_TRUE(invalid.invalid);
  WalkResult truncated = walkAndView("truncated.lzh", true);
  EXPECT_EQ(truncated.members, 1);
  EXPECT_FALSE(truncated.invalid);
  std::filesystem::current_path(previous);
}

TEST(Damaged, ATruncatedMemberGivesAPrefixOfItsBytes) {
  startFakeCall();
  // Walks the whole archive and keeps the bytes of the member with this name; without one the
  // result is empty.
  auto unpackFirst = [](const char* archive, const char* member) {
    archiveHandle = openFile((std::filesystem::path(PELTO_FIXTURES) / archive).string(), 0);
    seekFile(archiveHandle, 0, 0);
    int64_t position;
    std::vector<uint8_t> bytes;
    while (nextMember(position)) {
      if (normalizeName(memberHeader.name).view() == member) bytes = unpackCurrentMember();
      readMemberHeader(position);
      endMember();
    }
    closeFile(archiveHandle);
    archiveHandle = -1;
    return bytes;
  };
  std::vector<uint8_t> whole = unpackFirst("mixed.lzh", "LICENSE.TXT");
  std::vector<uint8_t> cut = unpackFirst("truncated.lzh", "LICENSE.TXT");
  ASSERT_EQ(whole.size(), 35823u);
  // This bound also keeps cut.end() - 60 below inside the vector. One symbol gives at most 60
  // bytes, so leaving out 60 covers the damaged one.
  ASSERT_GT(cut.size(), 5000u);
  ASSERT_LT(cut.size(), whole.size());
  // All but the last symbol, which is made of missing bits, come out as they were.
  EXPECT_TRUE(std::equal(cut.begin(), cut.end() - 60, whole.begin()));
}

TEST(Damaged, CutAtEveryOffset) {
  startFakeCall();
  ScratchFolder scratch;
  std::vector<uint8_t> whole = fixture("many.lzh");
  WalkResult full = [&] {
    scratch.write("CUT.LZH", whole);
    return walkAndView("CUT.LZH", false);
  }();
  ASSERT_EQ(full.members, 30);
  // Cut 0 is an empty file, and later cuts fall inside headers as well as inside data.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    scratch.write("CUT.LZH", std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
    WalkResult result = walkAndView("CUT.LZH", true);
    ASSERT_LE(result.members, 30) << cut;
    ASSERT_FALSE(result.invalid) << cut << ": the end of the file is never an invalid header";
  }
}

TEST(Damaged, RandomFlips) {
  ScratchFolder scratch;
  // The fixed seed gives the same sequence of numbers on each run, so a failing round can be
  // repeated.
  std::mt19937 random(1990);
  for (const char* name : {"many.lzh", "mixed.lzh", "edge200.lzh"}) {
    std::vector<uint8_t> whole = fixture(name);
    int rounds = whole.size() > 10000 ? 12 : 150;
    for (int round = 0; round < rounds; ++round) {
      std::vector<uint8_t> damaged = whole;
      int flips = 1 + int(random() % 8);
      // Two flips may land on the same bit and undo each other.
      for (int f = 0; f < flips; ++f) damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
      scratch.write("FLIP.LZH", damaged);
      WalkResult result = walkAndView("FLIP.LZH", true);
      ASSERT_LE(result.members, 100000) << name << " round " << round;
    }
  }
}

}  // namespace
