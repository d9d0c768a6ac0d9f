// Archives' code pages through the whole program on the in-memory platform:
// which page `auto` chooses for each fixture, the listing's and the text's cells
// on the local screen, and the bytes the caller receives without COMCHARSET
// (they go as they are: the in-memory line converts nothing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/code_pages.h"
#include "platform/memory/memory.h"
#include "platform/video.h"
#include "tests/archive/level_headers.h"
#include "tests/archive/test_archive.h"
#include "tests/robustness/scripted_session.h"
#include "tests/support/fake_call.h"
#include "viewer/viewer.h"

namespace {

std::string fixture(const char* name) { return std::string(PELTO_FIXTURES) + "/" + name; }

struct Settings {
  bool allLevels;
  bool automatic;
  TextPage page;
};

// One flag drives both allHeaderLevels and allMethods. The page is stored even when automatic is
// set, so a test of auto passes cp437 and a result of any other page must come from the archive
// itself.
void choose(Settings s) {
  allHeaderLevels = allMethods = s.allLevels;
  archivePageAutomatic = s.automatic;
  archivePageSetting = s.page;
}

class CodePageSession : public ::testing::Test {
 protected:
  // The page settings are globals and the variables belong to the process, so both outlive a test.
  // Resetting them here rather than at the end of each body also covers a test that an ASSERT
  // leaves early.
  void TearDown() override {
    choose({false, false, TextPage::cp437});
    // choose() sets how a page is picked but leaves textPage, the page in use, alone, so it needs
    // its own reset.
    textPage = TextPage::cp437;
    ::unsetenv("LZHCHARSET");
    ::unsetenv("LZHMETHODS");
  }
};

TEST_F(CodePageSession, AutoChoosesByWhatEachArchiveShows) {
  struct Case {
    const char* archive;
    bool allLevels;
    TextPage page;
    const char* why;
  } cases[] = {
      {"sjis.lzh", false, TextPage::shiftJis, "Shift_JIS names and text"},
      {"sjis.lzh", true, TextPage::shiftJis, "the same, read at every level"},
      {"latin1.lzh", true, TextPage::latin1, "made on the Amiga"},
      {"mixedpages.lzh", true, TextPage::cp437, "an Amiga member, an MS-DOS one, and Latin-1 that breaks Shift_JIS"},
      {"boxart.lzh", false, TextPage::cp437, "box art and accents of code page 437"},
      {"mixed.lzh", false, TextPage::cp437, "an archive of code page 437"},
      {"newer.lzh", true, TextPage::cp437, "plain ASCII"},
      {"big-lh1.lzh", false, TextPage::cp437, "a large text"},
  };
  for (const Case& c : cases) {
    startFakeCall();
    choose({c.allLevels, true, TextPage::cp437});
    archiveHandle = openFile(fixture(c.archive), 0);
    ASSERT_NE(archiveHandle, -1) << c.archive;
    // Both sides are cast to int so that a failure prints the page as a plain number.
    EXPECT_EQ(int(archiveTextPage()), int(c.page)) << c.archive << ": " << c.why;
    closeFile(archiveHandle);
  }
}

TEST_F(CodePageSession, AutoWeighsTheFirst256HeadersOnly) {
  // A Shift_JIS name past the 256th header sways nothing; at the 256th it does.
  ScratchFolder folder;
  // The index counts from 0: 255 is the 256th header, the last one weighed, and 256 is the 257th,
  // the first one ignored.
  for (int japanese : {255, 256}) {
    // 300 members leave more headers after the Japanese name in both runs, so the limit is what
    // decides and not the end of the archive.
    std::vector<TestMember> members(300);
    for (int i = 0; i < int(members.size()); ++i) members[i].name = "M" + std::to_string(i) + ".TXT";
    // This is the only name with high bytes; the others, M0.TXT and so on, are ASCII and favour no
    // page, which leaves cp437.
    members[japanese].name = "\x93\xfa\x96\x7b.TXT";  // "日本"
    folder.write("MANY.LZH", archiveBytes(members));
    startFakeCall();
    choose({true, true, TextPage::cp437});
    archiveHandle = openFile("MANY.LZH", 0);
    ASSERT_NE(archiveHandle, -1);
    EXPECT_EQ(int(archiveTextPage()), int(japanese < 256 ? TextPage::shiftJis : TextPage::cp437)) << japanese;
    closeFile(archiveHandle);
  }
}

TEST_F(CodePageSession, TheSettingAndItsDefault) {
  // A null stands for a variable that is not set. An unknown charset such as "klingon" gives the
  // same result as none: auto when methods is "all", cp437 otherwise. A known name wins over
  // "all", and case does not matter in "Latin1".
  struct Case {
    const char* methods;
    const char* charset;
    bool automatic;
    TextPage page;
  } cases[] = {
      {nullptr, nullptr, false, TextPage::cp437},      {"all", nullptr, true, TextPage::cp437},
      {nullptr, "shift_jis", false, TextPage::shiftJis}, {"all", "cp437", false, TextPage::cp437},
      {nullptr, "Latin1", false, TextPage::latin1},    {nullptr, "utf-8", false, TextPage::utf8},
      {nullptr, "auto", true, TextPage::cp437},        {nullptr, "klingon", false, TextPage::cp437},
      {"all", "klingon", true, TextPage::cp437},       {nullptr, "cp850", false, TextPage::cp850},
      {nullptr, "IBM850", false, TextPage::cp850},     {nullptr, "windows-1252", false, TextPage::cp1252},
      {"all", "cp1252", false, TextPage::cp1252},
  };
  for (const Case& c : cases) {
    // Without the unset, a value from an earlier row would carry over: the second row sets
    // LZHMETHODS to "all" and the third expects it to be absent.
    if (c.methods) ::setenv("LZHMETHODS", c.methods, 1);
    else ::unsetenv("LZHMETHODS");
    if (c.charset) ::setenv("LZHCHARSET", c.charset, 1);
    else ::unsetenv("LZHCHARSET");
    // Set by hand to agree with LZHMETHODS, and before chooseArchivePages(), so that the default
    // is picked from the state this row describes.
    allHeaderLevels = c.methods != nullptr;
    chooseArchivePages();
    EXPECT_EQ(archivePageAutomatic, c.automatic) << (c.charset ? c.charset : "unset");
    EXPECT_EQ(int(archivePageSetting), int(c.page)) << (c.charset ? c.charset : "unset");
  }
}

// The row (counted from 1) that starts with the text, or 0.
int rowStartingWith(const std::string& text) {
  // Rows are counted from 1 so that 0 can mean "not found"; callers subtract 1 for videoCellAt()
  // and must rule out 0 first. The topmost match wins.
  for (int row = 1; row <= 24; ++row) {
    bool match = true;
    for (size_t i = 0; i < text.size() && match; ++i)
      match = videoCellAt(row - 1, int(i)).character == uint8_t(text[i]);
    if (match) return row;
  }
  return 0;
}

TEST_F(CodePageSession, TheListingCutsAShiftJisNameBetweenCharacters) {
  startFakeCall();
  choose({false, true, TextPage::cp437});
  // The answers are queued before the call because viewArchive() runs the whole dialogue before it
  // returns to the test.
  memoryKeyboardPushText("n\r");
  viewArchive(fixture("sjis.lzh"));
  // "A", five pairs, and the sixth pair's lead as the 12th byte: a blank instead.
  const std::string name = "A\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c";
  int row = rowStartingWith(name);
  ASSERT_GT(row, 0);
  // "A" and five pairs fill columns 0 to 10. Column 11 would hold the lead byte of the sixth pair
  // without its trail byte, so it is blanked; column 12 is the gap after the name.
  EXPECT_EQ(videoCellAt(row - 1, 11).character, ' ');
  EXPECT_EQ(videoCellAt(row - 1, 12).character, ' ');
  // Each cell carries its own page, so the name's cells still say Shift_JIS after textPage has
  // gone back to cp437.
  for (int column = 0; column < 11; ++column)
    EXPECT_EQ(int(videoCellAt(row - 1, column).page), int(TextPage::shiftJis)) << column;
  EXPECT_EQ(textPage, TextPage::cp437);  // after the archive, as outside every archive
}

TEST_F(CodePageSession, ALongShiftJisLineWrapsWholeOnTheScreen) {
  startFakeCall();
  choose({false, true, TextPage::cp437});
  memoryKeyboardPushText("\rreadme.txt\rv\rq\r\r");
  viewArchive(fixture("sjis.lzh"));
  // "A" and 100 kanji: 39 on the first row, column 80 blank, 40 on the next.
  int row = rowStartingWith("A\x8a\xbf");
  ASSERT_GT(row, 0);
  // "A" takes column 0 and 39 pairs take columns 1 to 78, so the 39th pair sits in 77 and 78. One
  // cell is left in column 79, too few for a pair, and it stays blank.
  EXPECT_EQ(videoCellAt(row - 1, 77).character, 0x8A);
  EXPECT_EQ(videoCellAt(row - 1, 78).character, 0xBF);
  EXPECT_EQ(videoCellAt(row - 1, 79).character, ' ');
  EXPECT_EQ(videoCellAt(row, 0).character, 0x8A);
  EXPECT_EQ(videoCellAt(row, 79).character, 0xBF);
  // After 39 and 40 pairs, 21 of the 100 remain, and they start the third row with a lead byte in
  // column 0.
  EXPECT_EQ(videoCellAt(row + 1, 0).character, 0x8A);
}

std::string japaneseText(int lines) {
  // "日本語のテキストです。" and a number: 22 bytes of pairs a line.
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7\x81\x42 ";
    text += std::to_string(i) + "\r\n";
  }
  return text;
}

// Builds an archive with a single member and returns it as a string, the form in which
// runSession() takes its archives.
std::string archiveOf(const std::string& name, const std::string& text) {
  TestMember member;
  member.name = name;
  member.data = bytesOf(text);
  std::vector<uint8_t> bytes = archiveBytes({member});
  return std::string(bytes.begin(), bytes.end());
}

// A member at a header level with a system byte; level 2 keeps its name in an
// extended header.
LevelMember pageMember(int level, uint8_t osId, const std::string& name, const std::string& text) {
  LevelMember m;
  m.level = level;
  m.osId = osId;
  m.data = bytesOf(text);
  if (level < 2) m.name = name;
  else m.extended.push_back({0x01, bytesOf(name)});
  return m;
}

TEST_F(CodePageSession, AutoWeighsMembersAndNames) {
  const std::string japanese = japaneseText(8);
  std::string gzip = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03";
  // 131 is odd, so each 256 steps run through every byte value once: the data is full of high
  // bytes that are no text in any page and must not outvote the README.
  for (int i = 0; i < 600; ++i) gzip += char((i * 131 + 7) % 256);
  std::vector<LevelMember> binariesFirst;
  // Eight programs of 8192 bytes put 64 KB of binary data ahead of the text; b only shifts where
  // each byte cycle starts.
  for (int b = 0; b < 8; ++b) {
    std::string program;
    for (int i = 0; i < 8192; ++i) program += char((i * 131 + b) % 256);
    binariesFirst.push_back(pageMember(1, 'M', "PROG" + std::to_string(b) + ".EXE", program));
  }
  std::string preface;  // English lines, so that the kana come after the first 512 bytes
  while (preface.size() < 600) preface += "Version 1.0 (C) 1995. Read the Japanese text below.\r\n";
  // The preface grows by lines of 53 bytes and stops at 12 of them, 636 bytes, so the first kana
  // lie beyond the 512 bytes. As the last member, the README also comes after all the binaries.
  binariesFirst.push_back(pageMember(1, 'M', "README.TXT", preface + japanese));
  // Each case pairs the system byte with the text, because both count: the Latin-1 text under 'A'
  // must give latin1, while that under 'M' or 'U' must give cp1252. Some literals are split in two
  // because a \x escape swallows every hex digit after it: "\x82" "e" is two characters, "\x82e"
  // would be a single escape.
  struct Case {
    const char* what;
    std::vector<LevelMember> members;
    TextPage page;
  } cases[] = {
      {"cp437 accents that make Shift_JIS pairs: d\u00e9sir\u00e9e, \u00e9r\u00e9e",
       {pageMember(0, 0, "NOTE.TXT", "Une id\x82" "e d\x82sir\x82" "e, \x82r\x82" "e.\r\n")}, TextPage::cp437},
      {"an accented cp437 name: G\u00c9N\u00c9RAL.TXT", {pageMember(0, 0, "G\x90N\x90RAL.TXT", "Plain.\r\n")},
       TextPage::cp437},
      {"a Japanese text beside a gzip",
       {pageMember(1, 'M', "DATA.GZ", gzip), pageMember(1, 'M', "README.TXT", japanese)}, TextPage::shiftJis},
      {"eight binaries of 8 KB, then a README whose Japanese starts past its first 512 bytes", binariesFirst,
       TextPage::shiftJis},
      {"one unmapped pair in a Japanese text decides nothing",
       {pageMember(2, 'W', "README.TXT", japanese + "\x85\x40\r\n" + japanese)}, TextPage::shiftJis},
      {"kanji alone in a name", {pageMember(1, 'M', "\x93\xfa\x96\x7b.TXT", "Plain.\r\n")}, TextPage::shiftJis},
      {"Latin-1 text in an MS-DOS header",
       {pageMember(1, 'M', "LISEZMOI.TXT", "Le fichier a \xe9t\xe9 cr\xe9\xe9 \xe0 la main.\r\n")},
       TextPage::cp1252},
      {"Windows-1252 quotes, level 0", {pageMember(0, 0, "README.TXT", "He said \x93hello\x94 \x96 it\x92s 5 \x80.\r\n")},
       TextPage::cp1252},
      {"Finnish Latin-1 on Unix", {pageMember(2, 'U', "LUE.TXT", "Hyv\xe4\xe4 p\xe4iv\xe4\xe4 ja kiitos.\r\n")},
       TextPage::cp1252},
      {"code page 850's \u00e3 and \u00c1", {pageMember(1, 'M', "LEIAME.TXT", "S\xc6o Paulo, \xb5rea.\r\n")},
       TextPage::cp850},
      {"UTF-8 of today", {pageMember(2, 'U', "r\xc3\xa9sum\xc3\xa9.txt", "caf\xc3\xa9 cr\xc3\xa8me\n")},
       TextPage::utf8},
      {"cp437 dotted menu: \u00b7\u00b7 are pairs of Shift_JIS",
       {pageMember(0, 0, "MENU.TXT", " Files \xfa\xfa\xfa\xfa [F]\r\n Games \xfa\xfa\xfa\xfa [G]\r\n")}, TextPage::cp437},
      {"cp437 box art", {pageMember(0, 0, "BOX.TXT", "\xc9\xcd\xcd\xcd\xbb\r\n\xba Hi\xba\r\n\xc8\xcd\xcd\xcd\xbc\r\n")},
       TextPage::cp437},
      {"Latin-1 on the Amiga, its CSI a control code", {pageMember(2, 'A', "ReadMe", "Gr\xfc\xdf" "e \x9b aus K\xf6ln.\n")},
       TextPage::latin1},
      {"ASCII alone", {pageMember(2, 'M', "README.TXT", "Nothing high here.\r\n")}, TextPage::cp437},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    // The same file name is written again for each case, so the handle of the previous case has to
    // be closed by then.
    folder.write("PAGE.LZH", levelArchiveBytes(c.members));
    startFakeCall();
    choose({true, true, TextPage::cp437});
    archiveHandle = openFile("PAGE.LZH", 0);
    ASSERT_NE(archiveHandle, -1);
    EXPECT_EQ(int(archiveTextPage()), int(c.page)) << c.what;
    closeFile(archiveHandle);
  }
}

TEST_F(CodePageSession, AJapaneseTextIsNotRefusedAndGoesToTheCallerAsItIs) {
  std::string text = japaneseText(60);  // well past the first 512 bytes fetched
  // The setting may change how the text is judged and shown, not what is sent: under all three
  // values the caller must get the same bytes, even with cp437, which is not the text's page.
  for (const char* charset : {"shift_jis", "cp437", "auto"}) {
    ::setenv("LZHCHARSET", charset, 1);
    SessionOptions options;
    options.options = {"-T1", "-L999"};  // no pause inside the text
    SessionResult result = runSession(archiveOf("NIHONGO.TXT", text), options);
    EXPECT_EQ(result.sent.find("This is not a text file!"), std::string::npos) << charset;
    std::string shown;
    // Puts the expected output together line by line: the first line ends at 24, so the next
    // starts at 26. A last line without CR LF would leave find() with npos and break the step,
    // which japaneseText() rules out.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      shown += text.substr(at, end - at) + "\r\n";
      at = end + 2;
    }
    EXPECT_NE(result.sent.find(shown), std::string::npos) << charset;
  }
}

TEST_F(CodePageSession, ALineCutAt200BytesKeepsItsLastPairWhole) {
  // "A" and 150 pairs without a line end, in a member too large to be let off:
  // the first 200 bytes would end in a lead byte, so 199 go out before the refusal.
  std::string text = "A";
  // The line comes to 301 bytes. Byte 200 is the lead of the 100th pair, so the cut has to fall
  // after 99 whole pairs: 1 + 2 * 99 = 199.
  for (int i = 0; i < 150; ++i) text += "\x8a\xbf";
  // These 40 lines add 1070 bytes, so the member goes on well beyond the long line.
  text += "\r\n" + japaneseText(40);
  ::setenv("LZHCHARSET", "shift_jis", 1);
  SessionResult result = runSession(archiveOf("LONG.TXT", text));
  // The search includes the CR LF before the message, so refusal is the position just past the
  // last byte of text, and the 199 bytes before it are the part of the line that was sent.
  size_t refusal = result.sent.find("\r\nThis is not a text file!");
  ASSERT_NE(refusal, std::string::npos);
  EXPECT_EQ(result.sent.substr(refusal - 199, 199), text.substr(0, 199));
  EXPECT_NE(result.sent.substr(refusal - 200, 1), "\r");
  // 0xBF is the trail byte of the 99th pair; 0x8A here would mean that a pair had been cut in
  // half.
  EXPECT_EQ(uint8_t(result.sent[refusal - 1]), 0xBF);
}
}  // namespace
