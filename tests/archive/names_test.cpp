#include <gtest/gtest.h>

#include "archive/archive.h"

namespace {

struct MatchCase {
  const char* filespec;
  const char* name;
  bool matches;
};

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
  for (const NameCase& c : cases) {
    EXPECT_EQ(normalizeName(c.source).view(), c.result) << c.source;
    EXPECT_EQ(normalizeArchiveName(c.source).view(), c.result) << c.source;
  }
}

TEST(NormalizeArchiveName, HoldsAHostPathWhole) {
  std::string directories;
  while (directories.size() < 200) directories += "/" + std::string(30, 'd');
  EXPECT_EQ(normalizeArchiveName(directories + "/archive.lzh").view(), "archive.lzh");
  EXPECT_EQ(normalizeArchiveName(directories + "/longer-name.lzh").view(), "longer-n.lzh");
  std::string relative = directories.substr(1) + "/archive.lzh";
  EXPECT_EQ(normalizeArchiveName(relative).view(), relative);
  EXPECT_EQ(normalizeName(relative).view(), relative.substr(0, 50)) << "a member's name is still cut";
}

TEST(NormalizeName, KeepsTheFirstFiftyCharacters) {
  std::string longName(60, 'x');
  EXPECT_EQ(normalizeName(longName).view(), std::string(50, 'x'));
  // High codes count as letters, so such a name is cut down to a file name.
  EXPECT_EQ(normalizeName("\xC4:\\DIR\\NAME.TXT").view(), "NAME.TXT");
}

}  // namespace
