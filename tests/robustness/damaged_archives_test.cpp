// Damaged archives through the whole program: fixtures cut short and with bytes
// flipped, each run as a full call (listing pass, then every member viewed) with
// a caller on the simulated line. Whatever the damage, the run ends, exits 0,
// keeps the screen's layout, lets no control byte of the data reach the caller
// and says what the format rules say: members before the damage are listed as
// before, a size byte of 1 to 21 gives "Invalid file Header", and the end of the
// file ends the archive without a word.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/video.h"
#include "tests/robustness/scripted_session.h"

namespace {

const std::string bannerLine = "Pelto:  Pelto v1.2 of 04-22-90";

std::string fixture(const char* name) { return readFileBytes(std::string(PELTO_FIXTURES) + "/" + name); }

// Where the fixture's members and headers lie, read by the format's layout.
struct MemberMap {
  std::vector<size_t> headerStarts;  // the size byte of each member
  std::vector<size_t> dataStarts;
  std::vector<size_t> dataEnds;  // as the header says; may lie past the end of the file
  size_t invalidAt = std::string::npos;  // a size byte of 1 to 21
};

MemberMap mapMembers(const std::string& bytes) {
  MemberMap map;
  size_t at = 0;
  auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
  while (at < bytes.size() && byte(at) != 0) {
    if (byte(at) < 22) {
      map.invalidAt = at;
      break;
    }
    if (at + 22 > bytes.size()) {
      map.headerStarts.push_back(at);
      break;
    }
    uint32_t packed = uint32_t(byte(at + 7)) | uint32_t(byte(at + 8)) << 8 | uint32_t(byte(at + 9)) << 16 |
                      uint32_t(byte(at + 10)) << 24;
    size_t nameLength = byte(at + 21);
    size_t headerSize = byte(at);
    map.headerStarts.push_back(at);
    map.dataStarts.push_back(at + 2 + std::max(headerSize, 22 + nameLength));
    at = map.dataStarts.back() + packed;
    map.dataEnds.push_back(at);
  }
  return map;
}

// Enough lines to view every member of mixed.lzh; the large text of big-lh1.lzh
// gets fewer, which keeps the run short and still decodes well into it.
SessionOptions damagedRunOptions(const char* allowance = "-M3000") {
  SessionOptions options;
  options.options = {"-T1", allowance};
  return options;
}

// What holds after any run, damaged or not. Names and methods are shown as
// stored, so only a run whose headers are whole is held to text-only output.
void expectCleanEnd(const SessionResult& r, const std::string& what, bool headersWhole) {
  ASSERT_EQ(r.exitCode, 0) << what;
  EXPECT_EQ(r.sent.find("Time limit exceeded!"), std::string::npos) << what << ": a question was left unanswered";
  if (r.sent.size() < 65536) {
    EXPECT_TRUE(r.sent.ends_with("\r\n" + bannerLine + "\r\n")) << what << "\n" << r.sent.substr(r.sent.size() - 200);
  }
  EXPECT_NE(r.screen.find(bannerLine), std::string::npos) << what;
  EXPECT_TRUE(r.screen.ends_with(std::string(59, ' ') + " Pelto")) << what << ": the status label is gone";
  EXPECT_EQ(videoCellAt(23, 60).attribute, 112) << what;
  size_t where = 0;
  if (headersWhole) {
    EXPECT_FALSE(holdsNonTextByte(r.sent, where))
        << what << ": control byte " << int(uint8_t(r.sent[where])) << " sent at " << where;
  }
}

// A run over the archive cut to `length` bytes, checked against the map of the
// whole archive.
void checkCut(const char* name, const std::string& whole, const MemberMap& map, size_t length,
              const char* allowance = "-M3000") {
  std::string what = std::string(name) + " cut to " + std::to_string(length);
  SessionResult r = runSession(std::string_view(whole).substr(0, length), damagedRunOptions(allowance));
  // Fields a cut first header lacks are those of program start: a method of NULs.
  size_t firstHeaderEnd = map.dataStarts.empty() ? 0 : map.dataStarts[0];
  expectCleanEnd(r, what, length >= firstHeaderEnd || length == 0);
  if (testing::Test::HasFailure()) return;

  size_t reachable = 0;
  while (reachable < map.headerStarts.size() && map.headerStarts[reachable] < length) ++reachable;
  bool invalid = map.invalidAt < length;
  EXPECT_EQ(r.sent.find("Invalid file Header") != std::string::npos, invalid) << what;

  std::vector<std::vector<std::string>> shown = listings(r.sent);
  size_t listed = shown.empty() ? 0 : shown[0].size();
  EXPECT_EQ(listed, reachable) << what << "\n" << r.sent.substr(0, 3000);
  // Every listed member is viewed and asked about again, unless the allowance ran out.
  if (!r.allowanceUsedUp) {
    EXPECT_EQ(r.actionQuestions, int(2 * reachable)) << what;
  }
  // A header cut right after its size byte keeps the previous member's fields.
  for (size_t i = 1; i < reachable && listed == reachable; ++i) {
    if (map.headerStarts[i] + 1 == length) {
      EXPECT_EQ(shown[0][i], shown[0][i - 1]) << what;
    }
  }
}

TEST(DamagedArchives, SmallFixturesCutAtEveryOffset) {
  for (const char* name : {"edge200.lzh", "invalid-header.lzh", "many.lzh"}) {
    std::string whole = fixture(name);
    ASSERT_FALSE(whole.empty()) << name;
    MemberMap map = mapMembers(whole);
    for (size_t length = 0; length <= whole.size(); ++length) {
      checkCut(name, whole, map, length);
      if (HasFailure()) return;
    }
  }
}

TEST(DamagedArchives, LargeFixturesCutAt200Offsets) {
  std::mt19937 random(20240601);
  for (const char* name : {"truncated.lzh", "mixed.lzh", "big-lh1.lzh"}) {
    const char* allowance = std::string_view(name) == "big-lh1.lzh" ? "-M500" : "-M3000";
    std::string whole = fixture(name);
    ASSERT_FALSE(whole.empty()) << name;
    MemberMap map = mapMembers(whole);
    // The offsets around each header, where a cut changes what is listed, and the rest at random.
    std::vector<size_t> lengths;
    for (size_t start : map.headerStarts)
      for (size_t delta : {0, 1, 2, 11, 12, 22, 23, 24, 25, 26})
        if (start + delta <= whole.size()) lengths.push_back(start + delta);
    std::uniform_int_distribution<size_t> anywhere(0, whole.size());
    while (lengths.size() < 200) lengths.push_back(anywhere(random));
    for (size_t length : lengths) {
      checkCut(name, whole, map, length, allowance);
      if (HasFailure()) return;
    }
  }
}

TEST(DamagedArchives, ThousandRandomByteFlips) {
  std::mt19937 random(19900422);
  const char* names[] = {"mixed.lzh", "many.lzh", "edge200.lzh", "truncated.lzh"};
  std::vector<std::string> wholes;
  std::vector<MemberMap> maps;
  std::vector<std::vector<std::string>> listed;
  for (const char* name : names) {
    wholes.push_back(fixture(name));
    maps.push_back(mapMembers(wholes.back()));
    listed.push_back(listings(runSession(wholes.back(), damagedRunOptions()).sent).at(0));
  }
  for (int run = 0; run < 1000; ++run) {
    size_t which = size_t(run) % std::size(names);
    std::string bytes = wholes[which];
    const MemberMap& map = maps[which];
    // Half the runs damage only member data, which the listing never reads.
    bool dataOnly = run % 2 == 0;
    int flips = 1 + int(random() % 4);
    std::string what = std::string(names[which]) + " run " + std::to_string(run) + ", flipped";
    for (int f = 0; f < flips; ++f) {
      size_t at = random() % bytes.size();
      if (dataOnly) {
        // Move the flip into the data of a member that has some.
        size_t member = random() % map.dataStarts.size();
        size_t end = std::min(map.dataEnds[member], bytes.size());
        if (map.dataStarts[member] >= end) continue;
        at = map.dataStarts[member] + random() % (end - map.dataStarts[member]);
      }
      bytes[at] = char(uint8_t(bytes[at]) ^ uint8_t(1 + random() % 255));
      what += " " + std::to_string(at);
    }
    SessionResult r = runSession(bytes, damagedRunOptions());
    expectCleanEnd(r, what, dataOnly);
    if (dataOnly) {
      std::vector<std::vector<std::string>> shown = listings(r.sent);
      ASSERT_FALSE(shown.empty()) << what;
      EXPECT_EQ(shown[0], listed[which]) << what;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
