/*
 * Tables of inputs and expected results for matchFilespec, which compares a filespec with a
 * member's name, and for normalizeName and normalizeArchiveName, which turn a given path into the
 * name to use. The results of normalizeName also depend on the global textPage, because a byte
 * that is a separator in one code page can be half a character in another. Tests that switch
 * textPage to Shift-JIS set it back to code page 437 before they end.
 */
#include <gtest/gtest.h>

#include "platform/code_pages.h"

#include "archive/archive.h"

namespace {

struct MatchCase {
  const char* filespec;
  const char* name;
  bool matches;
};

// Some pairs show rules that are easy to break. Lower case in the name matches an upper-case
// filespec, but not the reverse. A star at the end needs at least one character, so "DOC*" misses
// "DOC", while a star in the middle may stand for nothing, so "A*C" takes "AC". A blank ends the
// name, so "MY" matches "MY FILE.TXT".
TEST(MatchFilespec, CasesOfTheMatchingRules) {
  const MatchCase cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "", true},
      {"*", "README.TXT", true},
      {"*", "", false},
      {"*.TXT", "README.TXT", true},
      {"*.TXT", "READ.ME.TXT", true},
      {"*.TXT", "README.TX", false},
      {"*.C", "MAIN.CPP", false},
      {"README.TXT", "readme.txt", true},
      {"readme.txt", "README.TXT", false},
      {"DOC", "DOC", true},
      {"DOC", "DOC.TXT", false},
      {"DOC*", "DOC", false},
      {"DOC*", "DOC.TXT", true},
      {"DOC.*", "DOC", false},
      {"DOC.*", "DOC.", false},
      {"DOC.*", "DOC.1", true},
      {"D?C", "DOC", true},
      {"DOC?", "DOC", false},
      {"??", "A", false},
      {"A*C", "AC", true},
      {"A*C", "ABBC", true},
      {"*E", "README", true},
      {"*.", "DOC", true},
      {"*.", "DOC.", true},
      {"*.", "DOC.TXT", false},
      {"*.", "ABCDEFGHIJ.TXT", true},
      {"MY", "MY FILE.TXT", true},
      {"LONGFILENAME", "LONGFILENAME.TXT", true},
      {"LONGFILENAME.TXT", "LONGFILENAME.TXT", false},
      // Beyond the table: several stars backtrack, and a star never eats the end.
      {"*A*B*C", "XAYBZC", true},
      {"*A*B*C", "XAYBZ", false},
      {"A**", "AB", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matchFilespec(c.filespec, c.name), c.matches) << c.filespec << " vs " << c.name;
  }
}

TEST(MatchFilespec, ABlankInTheFilespecCannotRunPastTheName) {
  // A filespec is one word, but nothing may hang or read past the name if it is not.
  EXPECT_FALSE(matchFilespec("A *", "A"));
  EXPECT_FALSE(matchFilespec("*  *", "AB"));
}

struct NameCase {
  const char* source;
  const char* result;
};

// Only a path that starts with a separator or a drive letter is cut to its file name, and then to
// 8 and 3 characters: "C:LONGFILENAME.TEXT" gives "LONGFILE.TEX". Relative paths stay whole, and
// "1:" is no drive.
TEST(NormalizeName, CasesOfTheNameForms) {
  const NameCase cases[] = {
      {"C:\\FILES\\TEST.LZH", "TEST.LZH"},
      {"\\FILES\\TEST.LZH", "TEST.LZH"},
      {"/sub/readme.txt", "readme.txt"},
      {"c:\\x\\y.txt", "y.txt"},
      {"C:\\DIR\\LONGNAME.TEXT", "LONGNAME.TEX"},
      {"C:LONGFILENAME.TEXT", "LONGFILE.TEX"},
      {"\\A.B.C", "A.B.C"},
      {"FILES\\TEST.LZH", "FILES\\TEST.LZH"},
      {"sub/dir/readme.txt", "sub/dir/readme.txt"},
      {"..\\TEST.LZH", "..\\TEST.LZH"},
      {"1:\\X.TXT", "1:\\X.TXT"},
      {"AB", "AB"},
      {"A:", ""},
      {"TEST.LZH", "TEST.LZH"},
      {"", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(normalizeName(c.source).view(), c.result) << c.source;
}

// Codes below 20h and 7Fh each become one "?", so an escape sequence in a name cannot act on the
// screen. The literals are split after some codes because a hex escape would take in a following B
// or c as another digit.
TEST(NormalizeName, ControlCodesReadAsQuestionMarks) {
  const NameCase cases[] = {
      {"A\x1b[2J\x07" "B.TXT", "A?[2J?B.TXT"},
      {"C\b\bD.TXT", "C??D.TXT"},
      {"x\x7f\x01.TXT", "x??.TXT"},
      {"\x80\xe9\xff.TXT", "\x80\xe9\xff.TXT"},  // code page 437 letters stay
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(normalizeName(c.source).view(), c.result) << c.source;
    EXPECT_EQ(normalizeArchiveName(c.source).view(), c.result) << c.source;
  }
  EXPECT_EQ(normalizeName("\\DIR\\A\x1b" "c.TXT").view(), "A?c.TXT");
  EXPECT_EQ(normalizeArchiveName("/srv/A\x1b" "c.LZH").view(), "A?c.LZH");
}

TEST(NormalizeName, TheDosNameCutsKeepDoubleByteCharactersWhole) {
  // "A" and three pairs fill 7 bytes: the fourth pair's lead would be the 8th.
  textPage = TextPage::shiftJis;
  EXPECT_EQ(normalizeName("C:\\A\x93\xfa\x96\x7b\x8c\xea\x83\x65.TXT").view(), "A\x93\xfa\x96\x7b\x8c\xea.TXT");
  // Two pairs make 4 bytes, but an extension holds 3. The second pair is dropped whole, which
  // leaves 2 bytes.
  EXPECT_EQ(normalizeName("\\NAME.\x93\xfa\x96\x7b").view(), "NAME.\x93\xfa");
  // Now each byte is a character of its own, so the cut falls after the 8th byte and 83h stays.
  textPage = TextPage::cp437;
  EXPECT_EQ(normalizeName("C:\\A\x93\xfa\x96\x7b\x8c\xea\x83\x65.TXT").view(), "A\x93\xfa\x96\x7b\x8c\xea\x83.TXT");
}

TEST(NormalizeName, AShiftJisPairEndingIn5ChIsNoSeparator) {
  // "表" is 95h 5Ch, "表示" 95h 5Ch 8Eh A6h: under code page 437 the 5Ch is a "\".
  struct Case {
    const char* name;
    const char* shiftJis;
    const char* cp437;
  } cases[] = {
      {"\x95\x5C", "\x95\x5C", ""},
      {"C:\\DOC\\\x95\x5C\x8E\xA6.TXT", "\x95\x5C\x8E\xA6.TXT", "\x8E\xA6.TXT"},
      {"\\\x83\x5C/A.TXT", "A.TXT", "A.TXT"},
      {"\\DIR/\x95\x5C.TXT", "\x95\x5C.TXT", ".TXT"},
      {"C:\\DOC\\TEST.TXT", "TEST.TXT", "TEST.TXT"},
  };
  for (const Case& c : cases) {
    // The same bytes are normalized under both pages, and the loop ends on code page 437, which
    // later tests then find.
    textPage = TextPage::shiftJis;
    EXPECT_EQ(normalizeName(c.name).view(), c.shiftJis) << c.name;
    textPage = TextPage::cp437;
    EXPECT_EQ(normalizeName(c.name).view(), c.cp437) << c.name;
  }
}

TEST(NormalizeArchiveName, TheFileNameWholeWhateverThePath) {
  std::string directories;
  while (directories.size() < 200) directories += "/" + std::string(30, 'd');
  // Seven rounds of 31 characters make 217; without the leading slash the path is relative and 216
  // long.
  std::string relative = directories.substr(1);
  const struct {
    std::string source;
    std::string result;
  } cases[] = {
      {directories + "/archive.lzh", "archive.lzh"},
      {directories + "/longer-name.lzh", "longer-name.lzh"},
      {relative + "/archive.lzh", "archive.lzh"},
      {relative + "/longer-name.lzh", "longer-name.lzh"},
      {"sub/explzh_7.lzh", "explzh_7.lzh"},
      {"explzh_7.lzh", "explzh_7.lzh"},
      {"C:\\DIR\\A.LZH", "C:\\DIR\\A.LZH"},  // on the host a backslash is part of a name
      {"dir/", "dir/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeArchiveName(c.source).view(), c.result) << c.source;
  // normalizeName leaves a relative path uncut at the front, so its limit of 50 characters falls
  // among the directories and the file name is lost.
  EXPECT_EQ(normalizeName(relative + "/archive.lzh").view(), relative.substr(0, 50)) << "a member's name is still cut";
}

TEST(NormalizeName, KeepsTheFirstFiftyCharacters) {
  std::string longName(60, 'x');
  EXPECT_EQ(normalizeName(longName).view(), std::string(50, 'x'));
  // High codes count as letters, so such a name is cut down to a file name.
  EXPECT_EQ(normalizeName("\xC4:\\DIR\\NAME.TXT").view(), "NAME.TXT");
}

}  // namespace
