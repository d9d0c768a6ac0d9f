#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "tests/archive/test_archive.h"
#include "tests/support/fake_call.h"
#include "platform/memory/memory.h"
#include "platform/process.h"
#include "util/call_state.h"
#include "viewer/listing_format.h"
#include "viewer/viewer.h"

namespace {

std::string fixture(const char* name) { return std::string(PELTO_FIXTURES) + "/" + name; }

// Runs one archive with the keys typed ahead; the screen holds the last 23 rows.
std::string viewWithKeys(const char* archive, const char* keys) {
  startFakeCall();
  memoryKeyboardPushText(keys);
  viewArchive(fixture(archive));
  return screenText();
}

bool shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

TEST(ListingFormat, DatesAndTimes) {
  struct Case {
    uint16_t date, time;
    const char* dateText;
    const char* timeText;
  } cases[] = {
      {uint16_t((10 << 9) | (4 << 5) | 22), uint16_t((12 << 11) | (34 << 5) | 28), "04-22-90", "12:34:56"},
      {uint16_t((0 << 9) | (1 << 5) | 1), 0, "01-01-80", "00:00:00"},
      {uint16_t((20 << 9) | (2 << 5) | 29), 0xFFFF, "02-29-00", "31:63:62"},
      {uint16_t((25 << 9) | (13 << 5) | 0), uint16_t(25 << 11 | 61 << 5), "13-00-05", "25:61:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDate(c.date).view(), c.dateText);
    EXPECT_EQ(formatTime(c.time).view(), c.timeText);
  }
}

TEST(Listing, EveryMemberOfMixedWithItsColumns) {
  std::string screen = viewWithKeys("mixed.lzh", "n\r");
  const char* lines[] = {
      " File Name    Length   Method     Date      Time",
      "------------  ------  --------  --------  --------",
      "README.TXT        39    -lh0-   04-22-90  12:34:56",
      "LICENSE.TXT    35823    -lh1-   07-04-91  09:00:00",
      "TRUE.COM       35664    -lh1-   01-01-90  00:00:00",
      "EMPTY.TXT          0    -lh0-   12-31-92  23:59:58",
      "PACKED5.TXT    33236    -lh5-   02-29-00  10:10:10",
      "SUB/DIR/RELN   33236    -lh1-   11-11-01  11:11:10",
      "View text files in this .LZH file: (Enter)=yes? n",
  };
  for (const char* line : lines) EXPECT_TRUE(shows(screen, std::string("\n") + line + "\n") || shows(screen, line)) << line << "\n" << screen;
  EXPECT_FALSE(shows(screen, "Action?"));
  EXPECT_FALSE(shows(screen, "View member filespec"));
}

TEST(Listing, LArcAndPMarcMembersShowTheirMethodAndOnlyTheSwitchViewsThem) {
  const char* lines[] = {
      "LZS.TXT         2290    -lzs-   04-22-90  12:36:44",
      "LZ5.TXT         2290    -lz5-   04-22-90  12:36:44",
      "LZ4.TXT         2290    -lz4-   04-22-90  12:36:44",
      "PM0.TXT         2290    -pm0-   04-22-90  12:36:44",
  };
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "LZHMETHODS=all" : "without it");
    allHeaderLevels = allMethods = all;
    platformForgetEndNote();
    std::string screen = viewWithKeys("larc.lzh", "n\r");
    for (const char* line : lines) EXPECT_TRUE(shows(screen, line)) << line << "\n" << screen;
    // The console's note at the end names the archive only when the switch would show more.
    std::string note = platformAddedEndNote(0);
    EXPECT_EQ(shows(note, "/larc.lzh holds headers or methods that LZHMETHODS=all shows"), !all) << note;
    screen = viewWithKeys("larc.lzh", "\rPM0.TXT\rv\rq\r");
    EXPECT_EQ(shows(screen, "Line 30: the same words again"), all) << screen;
    EXPECT_EQ(shows(screen, "Unknown compression method."), !all) << screen;
  }
  allHeaderLevels = allMethods = false;
  platformForgetEndNote();
}

TEST(Listing, PausesBeforeTheNineteenthMemberAndNoEndsIt) {
  std::string screen = viewWithKeys("many.lzh", "n\rn\r");
  EXPECT_TRUE(shows(screen, "NOTE18.TXT")) << screen;
  EXPECT_FALSE(shows(screen, "NOTE19.TXT")) << screen;
  EXPECT_TRUE(shows(screen, "View text files in this .LZH file:")) << screen;
}

TEST(Listing, EnterAtMoreListsTheRest) {
  std::string screen = viewWithKeys("many.lzh", "\rn\r");
  EXPECT_TRUE(shows(screen, "NOTE30.TXT")) << screen;
}

TEST(Listing, ViewThenSkipShowsHeadingLineAndQuestionAgain) {
  std::string screen = viewWithKeys("mixed.lzh", "\rreadme.txt\rv\r\r\r");
  const char* expected =
      "mixed.lzh: View member filespec: (Enter)=*.*? readme.txt\n"
      "\n"
      " File Name    Length   Method     Date      Time    (Enter) or (S)kip, (V)iew\n"
      "------------  ------  --------  --------  --------  -------------------------\n"
      "README.TXT        39    -lh0-   04-22-90  12:34:56  Action? v [View]\n";
  EXPECT_TRUE(shows(screen, expected)) << screen;
  size_t view = screen.find(" [View]");
  size_t again = screen.find("README.TXT        39    -lh0-   04-22-90  12:34:56  Action?  [Skip]", view);
  EXPECT_NE(again, std::string::npos) << screen;
  EXPECT_TRUE(shows(screen, "mixed.lzh: View member filespec: (Enter)=none?")) << screen;
}

TEST(Listing, ActionAnswers) {
  struct Case {
    const char* name;
    const char* keys;
    const char* expected;
  } cases[] = {
      {"enter skips", "\rreadme.txt\r\r\r", "Action?  [Skip]"},
      {"s skips", "\rreadme.txt\rs\r\r", "Action? s [Skip]"},
      {"second letter ignored", "\rreadme.txt\rsv\r\r", "Action? s [Skip]"},
      {"q quits", "\r*.txt\rq\r\r", "Action? q [Quit]"},
      {"x reminds", "\rreadme.txt\rx\rq\r\r", "Action? x [Type S, V or Q!]\nREADME.TXT        39    -lh0-   04-22-90  12:34:56  Action? q [Quit]"},
  };
  for (const auto& c : cases) {
    std::string screen = viewWithKeys("mixed.lzh", c.keys);
    EXPECT_TRUE(shows(screen, c.expected)) << c.name << "\n" << screen;
  }
}

TEST(Listing, QuitEndsTheWalkBeforeLaterMembers) {
  std::string screen = viewWithKeys("mixed.lzh", "\r*.txt\rs\rq\r\r");
  EXPECT_TRUE(shows(screen, "LICENSE.TXT    35823    -lh1-   07-04-91  09:00:00  Action? q [Quit]")) << screen;
  EXPECT_EQ(screen.find("EMPTY.TXT", screen.find(" [Quit]")), std::string::npos) << screen;
}

TEST(Listing, ATypedAccentedFilespecMatchesTheNameListedUpperCased) {
  // Listed upper-cased in the archive's page; typed in small letters, the name
  // still names it. Code page 850 has capitals 437 lacks (\xa2 ó, \xe0 Ó).
  struct Case {
    const char* charset;  // LZHCHARSET; nullptr: unset
    const char* name;
    const char* listed;
  } cases[] = {
      {nullptr, "g\x82n\x82ral.txt", "G\x90N\x90RAL.TXT"},
      {"cp850", "cami\xa2n.txt", "CAMI\xe0N.TXT"},
      {nullptr, "cami\xa2n.txt", "CAMI\xa2N.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    TestMember member;
    member.name = c.name;
    member.data = {'h', 'i', '\r', '\n'};
    member.originalSize = 4;
    std::vector<uint8_t> bytes = archiveBytes({member});
    FILE* out = std::fopen("ACC.LZH", "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    if (c.charset) ::setenv("LZHCHARSET", c.charset, 1);
    chooseArchivePages();
    startFakeCall();
    memoryKeyboardPushText(("\r" + std::string(c.name) + "\r\r\r").c_str());
    viewArchive("ACC.LZH");
    ::unsetenv("LZHCHARSET");
    chooseArchivePages();
    std::string screen = screenText();
    EXPECT_TRUE(shows(screen, "\n" + std::string(c.listed) + " ")) << screen;
    EXPECT_TRUE(shows(screen, "(Enter)=*.*? " + std::string(c.name) + "\n\n File Name")) << screen;
  }
}

TEST(Listing, ACtrlCEndsTheSearchForAHeaderInABigFile) {
  // 8 MB of would-be headers, each failing its checksum: a Ctrl-C typed at the
  // console ends the search, as the call's end ends output, not the file's end.
  ScratchFolder folder;
  std::vector<uint8_t> bytes = {'M', 'Z'};
  const uint8_t bad[] = {20, 0x55, '-', 'l', 'h', '5', '-', 9, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 1, 'A'};
  while (bytes.size() < (8u << 20)) bytes.insert(bytes.end(), bad, bad + sizeof bad);
  FILE* out = std::fopen("BIG.LZH", "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  allHeaderLevels = allMethods = true;
  startFakeCall();
  memoryKeyboardPushText("\x03");
  viewArchive("BIG.LZH");
  std::string screen = screenText();
  allHeaderLevels = allMethods = false;
  EXPECT_TRUE(callEnded);
  EXPECT_FALSE(shows(screen, "View text files")) << screen;
}

TEST(Listing, AMemberCutShortIsSearchedPastOnce) {
  // Its data would run to the end of the file and past it: the choice of the
  // code page and the listing each read its header twice, yet the rest of the
  // file is searched for a header once.
  ScratchFolder folder;
  TestMember cut;
  cut.name = "CUT.TXT";
  cut.data.assign(2 << 20, 'U');
  cut.packedSize = cut.originalSize = 1 << 30;
  std::vector<uint8_t> bytes = archiveBytes({cut});
  FILE* out = std::fopen("CUT.LZH", "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  allHeaderLevels = allMethods = archivePageAutomatic = true;
  startFakeCall();
  memoryKeyboardPushText("n\r");
  dosCountCalls();
  viewArchive("CUT.LZH");
  int reads = dosCallCount(dosReadFunction);
  dosSetFaultHook(nullptr);
  std::string screen = screenText();
  allHeaderLevels = allMethods = archivePageAutomatic = false;
  memberHeader = MemberHeader{};  // reading level 0 alone leaves what it does not read
  EXPECT_TRUE(shows(screen, "CUT.TXT      1073741824 -lh0-   04-22-90  12:36:44\n"
                            "(damaged)    1071644671 bytes missing in the member above\n")) << screen;
  // 16 KB a read: the rest of the file is 128 of them.
  EXPECT_GE(reads, 128);
  EXPECT_LE(reads, 192);
}

TEST(Listing, FilespecQuestions) {
  struct Case {
    const char* name;
    const char* keys;
    const char* shown;
    const char* notShown;
  } cases[] = {
      {"Q first: no walk", "\rq\r", "(Enter)=*.*? q", "Action?"},
      {"nothing matches: no heading", "\r*.doc\r\r", "(Enter)=none?", " File Name    Length   Method     Date      Time    (Enter)"},
      {"typed none is a filespec", "\rnone\r\r", "(Enter)=*.*? none\n\nmixed.lzh: View member filespec: (Enter)=none?", "Action?"},
      {"no at the view question", "no\r", "(Enter)=yes? no", "View member filespec"},
  };
  for (const auto& c : cases) {
    std::string screen = viewWithKeys("mixed.lzh", c.keys);
    EXPECT_TRUE(shows(screen, c.shown)) << c.name << "\n" << screen;
    EXPECT_FALSE(shows(screen, c.notShown)) << c.name << "\n" << screen;
  }
}

TEST(Listing, AFilespecAnswerThatWrapsCountsItsLinesOnThePage) {
  // Three lines a page: the answer's two lines and the line break after it fill
  // the page, so the walk pauses before its heading. The pause is erased where it
  // stood; that it took the Enter shows in the S that reaches the action question.
  std::string answer = std::string(40, ' ') + "edge200.txt";
  std::string keys = "\r" + answer + "\r\rs\r\r";
  startFakeCall();
  pageLength = 3;
  memoryKeyboardPushText(keys.c_str());
  viewArchive(fixture("edge200.lzh"));
  std::string screen = screenText();
  EXPECT_TRUE(shows(screen, "edge200.txt\n\n File Name")) << screen;
  EXPECT_TRUE(shows(screen, "Action? s [Skip]")) << screen;
}

TEST(Listing, InvalidHeaderStopsTheWalk) {
  std::string screen = viewWithKeys("invalid-header.lzh", "n\r");
  EXPECT_TRUE(shows(screen, "EDGE200.TXT      410    -lh1-   04-22-90  12:34:56\nInvalid file Header\n")) << screen;
}

// Ctrl-K (typed ahead, so that the first line break takes it) and No at
// "More:" end the walk over the headers as they end its output: the rest of the
// archive is not read.
TEST(Listing, CtrlKAndNoEndTheWalkOverTheHeaders) {
  struct Case {
    const char* what;
    const char* keys;
    int16_t pageLength;
  } cases[] = {{"Ctrl-K", "\x0B", 999}, {"No at More:", "n\r", 5}};
  for (const Case& c : cases) {
    startFakeCall();
    pageLength = c.pageLength;
    memoryKeyboardPushText(c.keys);
    archiveHandle = openFile(fixture("many.lzh"), 0);
    ASSERT_GE(archiveHandle, 0);
    walkMembers("*.*", MemberPass::listing);
    seekFile(archiveHandle, 0, 1);
    int64_t reached = filePosition();
    seekFile(archiveHandle, 0, 2);
    int64_t length = filePosition();
    closeFile(archiveHandle);
    archiveHandle = -1;
    EXPECT_LT(reached, length / 3) << c.what;
    EXPECT_FALSE(shows(screenText(), "NOTE19.TXT")) << c.what;
  }
}

TEST(Listing, EmptyArchiveListsNothing) {
  std::string screen = viewWithKeys("empty.lzh", "n\r");
  EXPECT_FALSE(shows(screen, "File Name")) << screen;
  EXPECT_TRUE(shows(screen, "View text files in this .LZH file:")) << screen;
}

TEST(Listing, CallEndedWindsTheArchiveDown) {
  startFakeCall();
  callEnded = true;
  viewArchive(fixture("mixed.lzh"));
  // Only blank lines and the archive's name.
  std::string screen = screenText();
  EXPECT_FALSE(shows(screen, "README")) << screen;
  EXPECT_TRUE(shows(screen, "mixed.lzh")) << screen;
  EXPECT_FALSE(shows(screen, "View")) << screen;
}

}  // namespace
