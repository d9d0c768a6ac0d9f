// What a byte of an archive's text means in each code page: where a text may be
// cut, the characters, upper case, and the caller's UTF-8 when the bytes come
// in pieces.
#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Bytes above 7Fh must be seen unsigned, so the page functions get the string's own storage
// recast, not a copy; the pointer holds only while that string lives and is not resized.
const uint8_t* u(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A cut can only be found by walking the characters from the start. In 82 82 82 the first two
// bytes are a pair and the third is a lead without its trail, so the cut is 2, though all three
// bytes look alike. A lead that has a following byte in the text, as in 93 20 78, is not held back
// even if that byte is no trail: all 3 bytes may go.
TEST(CodePages, CutsNeverSplitACharacter) {
  struct Case {
    const char* what;
    TextPage page;
    std::string text;
    int count, cut;
  } cases[] = {
      {"a Shift_JIS lead byte last", TextPage::shiftJis, "A\x93\xfa\x96", 4, 3},
      {"a Shift_JIS pair whole", TextPage::shiftJis, "A\x93\xfa\x96\x7b", 5, 5},
      {"a trail that looks like a lead", TextPage::shiftJis, "\x82\x82\x82", 3, 2},
      {"half-width katakana is one byte", TextPage::shiftJis, "\xb6\xc0", 2, 2},
      {"a lead byte without a trail is a byte alone", TextPage::shiftJis, "\x93 x", 3, 3},
      {"UTF-8 cut after two of three bytes", TextPage::utf8, "a\xe6\x97", 3, 1},
      {"code page 437 is never cut back", TextPage::cp437, "\x93\xfa\x96", 3, 3},
      {"nor Latin-1", TextPage::latin1, "\xe9\xe8", 2, 2},
      {"nor 850 or 1252", TextPage::cp850, "\x93\xfa\x96", 3, 3},
  };
  // For UTF-8 the whole unfinished character goes back, not just its last byte: 61 E6 97 is cut at
  // 1, before the E6.
  for (const Case& c : cases) EXPECT_EQ(pageCutLength(c.page, u(c.text), c.count), c.cut) << c.what;
}

// A code of 0 is the answer for bytes that are no character to show, including well-formed ones
// that would be controls. Plain bit arithmetic is not enough for UTF-8: C0 AF would give 2Fh, the
// slash, ED A0 80 would give D800h, and C2 9B would give 9Bh, and each of them has to be refused.
TEST(CodePages, Characters) {
  struct Case {
    const char* what;
    TextPage page;
    std::string bytes;
    uint32_t code;
  } cases[] = {
      {"kanji from code page 932", TextPage::shiftJis, "\x93\xfa", 0x65E5},
      {"hiragana", TextPage::shiftJis, "\x82\xa0", 0x3042},
      {"fullwidth A", TextPage::shiftJis, "\x82\x60", 0xFF21},
      {"a Microsoft extension (circled 1)", TextPage::shiftJis, "\x87\x40", 0x2460},
      {"half-width katakana", TextPage::shiftJis, "\xb6", 0xFF76},
      {"80h is no character", TextPage::shiftJis, "\x80", 0},
      {"a pair code page 932 lacks", TextPage::shiftJis, "\x85\x40", 0},
      {"Latin-1 letter", TextPage::latin1, "\xe9", 0xE9},
      {"Latin-1 C1 control (the Amiga's CSI)", TextPage::latin1, "\x9b", 0},
      {"code page 437 box corner", TextPage::cp437, "\xc9", 0x2554},
      {"UTF-8 three bytes", TextPage::utf8, "\xe6\x97\xa5", 0x65E5},
      {"UTF-8 overlong form", TextPage::utf8, "\xc0\xaf", 0},
      {"UTF-8 surrogate", TextPage::utf8, "\xed\xa0\x80", 0},
      {"UTF-8 form of a C1 control", TextPage::utf8, "\xc2\x9b", 0},
      {"code page 850's \u00c1 where 437 has a box", TextPage::cp850, "\xb5", 0xC1},
      {"code page 850's box corner as 437's", TextPage::cp850, "\xc9", 0x2554},
      {"Windows-1252's euro", TextPage::cp1252, "\x80", 0x20AC},
      {"Windows-1252's right quote", TextPage::cp1252, "\x94", 0x201D},
      {"81h is nothing in Windows-1252", TextPage::cp1252, "\x81", 0},
      {"Windows-1252 above 9Fh is Latin-1", TextPage::cp1252, "\xe9", 0xE9},
  };
  for (const Case& c : cases) {
    // The length comes from the page's own rule and is passed straight on, so a wrong length shows
    // up here only as a wrong code. E6 97 A5 as three bytes gives 6000h + 5C0h + 25h = 65E5h.
    int length = pageCharacterLength(c.page, u(c.bytes), int(c.bytes.size()));
    EXPECT_EQ(pageUnicode(c.page, u(c.bytes), length), c.code) << c.what;
  }
}

// Upper-casing byte by byte would turn the trail 61h into 41h and so make another pair of 82 61.
// The letters on both sides of the pair must still change, which shows that the walk finds its
// place again after it.
TEST(CodePages, UpperCaseLeavesTrailBytesAlone) {
  // The literal is broken after \x61 because a hex escape runs on over every hex digit that
  // follows, and the "b" would be read as part of it.
  std::string name = "a\x82\x61" "b.txt";  // the pair's trail byte is "a"
  pageUpperCase(TextPage::shiftJis, name.data(), int(name.size()));
  EXPECT_EQ(name, "A\x82\x61" "B.TXT");
}

// The change is made in place and the length stays, so a letter without a capital in its own page
// is left as it is. A2h is the same small letter in 437 and 850, but only 850 has its capital, at
// E0h. FFh stays in Latin-1 and becomes 9Fh in Windows-1252 for the same reason.
TEST(CodePages, UpperCaseTakesThePagesOwnLetters) {
  struct Case {
    const char* what;
    TextPage page;
    std::string name, listed;
  } cases[] = {
      {"cami\u00f3n in Latin-1", TextPage::latin1, "cami\xf3n.txt", "CAMI\xd3N.TXT"},
      {"\u00ff has no capital in Latin-1", TextPage::latin1, "\xff\xdf", "\xff\xdf"},
      {"Windows-1252's \u0153 and \u00ff", TextPage::cp1252, "\x9c\xff", "\x8c\x9f"},
      {"437: \u00e9 \u00fc \u00e7 \u00e4 \u00f1 have capitals", TextPage::cp437, "\x82\x81\x87\x84\xa4",
       "\x90\x9a\x80\x8e\xa5"},
      {"437 has no \u00d3 for \u00f3, nor \u00c0 for \u00e0", TextPage::cp437, "cami\xa2n \x85", "CAMI\xa2N \x85"},
      {"850 has them", TextPage::cp850, "cami\xa2n \x85 \xc6", "CAMI\xe0N \xb7 \xc7"},
      {"box drawing is no letter", TextPage::cp437, "\xc9\xcd", "\xc9\xcd"},
      {"UTF-8 \u00e9 and \u0161, two bytes each", TextPage::utf8, "caf\xc3\xa9 \xc5\xa1", "CAF\xc3\x89 \xc5\xa0"},
      {"UTF-8 Cyrillic", TextPage::utf8, "\xd0\xb4\xd0\xb0", "\xd0\x94\xd0\x90"},
      {"UTF-8 kanji are no letters", TextPage::utf8, "\xe6\x97\xa5" "a", "\xe6\x97\xa5" "A"},
  };
  // The cases are not const because each name is overwritten by its own result.
  for (Case& c : cases) {
    pageUpperCase(c.page, c.name.data(), int(c.name.size()));
    EXPECT_EQ(c.name, c.listed) << c.what;
  }
}

// Whether a byte is a control depends on the page: 9Bh starts a terminal sequence in Latin-1,
// where "2J" behind it would clear the screen, but is a sign in 437 and 1252 and a trail byte in
// 83 9B. Each bad byte gets its own "?", so C2 9B becomes two and the name keeps its length.
TEST(CodePages, NamesNeverHoldThePagesControls) {
  struct Case {
    TextPage page;
    std::string name, safe;
  } cases[] = {
      {TextPage::latin1, "a\x9b" "2J\xe9", "a?2J\xe9"},
      {TextPage::utf8, "a\xc2\x9b" "2J\xc3\xa9", "a??2J\xc3\xa9"},
      {TextPage::cp437, "a\x9b", "a\x9b"},
      {TextPage::shiftJis, "\x83\x9b", "\x83\x9b"},
      {TextPage::cp1252, "a\x81\x9b\x8d", "a?\x9b?"},  // 9Bh is a sign there, 81h and 8Dh nothing
  };
  for (Case& c : cases) {
    pageMakeNameSafe(c.page, c.name.data(), int(c.name.size()));
    EXPECT_EQ(c.name, c.safe);
  }
}

// A lead byte kept back in the state counts as taken although nothing is made of it yet, so taken
// must equal the input even when the result is empty. The texts must stay short enough for 256
// bytes of output.
std::string toUtf8(PageOutput& state, TextPage page, const std::string& bytes) {
  uint8_t out[256];
  PageCopy copy = utf8FromPage(state, page, u(bytes), int(bytes.size()), out, int(sizeof out));
  EXPECT_EQ(copy.taken, int(bytes.size()));
  return std::string(reinterpret_cast<char*>(out), size_t(copy.made));
}

TEST(CodePages, CallersUtf8InPieces) {
  struct Case {
    const char* what;
    TextPage page;
    std::string first, second, expected;
  } cases[] = {
      {"a pair split between two writes", TextPage::shiftJis, "A\x93", "\xfa!", "A\xe6\x97\xa5!"},
      {"a lead byte that no trail follows", TextPage::shiftJis, "\x93", "\r\n", "?\r\n"},
      {"an unknown pair keeps two places", TextPage::shiftJis, "\x85\x40", "", "??"},
      {"katakana", TextPage::shiftJis, "\xb6", "", "\xef\xbd\xb6"},
      {"Latin-1, and C1 as ?", TextPage::latin1, "\xe9\x9b", "A", "\xc3\xa9?A"},
      {"code page 437 as the console shows it, controls as they are", TextPage::cp437, "\xc9\x0b", "",
       "\xe2\x95\x94\x0b"},
      {"UTF-8 split in three", TextPage::utf8, "\xe6", "\x97\xa5", "\xe6\x97\xa5"},
      {"UTF-8 broken off", TextPage::utf8, "\xe6\x97", "x", "??x"},
      {"UTF-8's C1 control", TextPage::utf8, "\xc2\x9b", "\xc3\xa9", "??\xc3\xa9"},
      {"Windows-1252's quotes", TextPage::cp1252, "\x93" "a\x94", "", "\xe2\x80\x9c" "a\xe2\x80\x9d"},
      {"code page 850's \u00c1", TextPage::cp850, "\xb5", "", "\xc3\x81"},
  };
  for (const Case& c : cases) {
    // One state serves both writes, since the start of a split character lives only there; a new
    // one for each case keeps a leftover byte out of the next.
    PageOutput state;
    std::string got = toUtf8(state, c.page, c.first);
    got += toUtf8(state, c.page, c.second);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A Japanese table keeps its columns on a Western caller's terminal: every pair
// takes two, as on the local screen.
TEST(CodePages, EveryShiftJisPairTakesTwoColumnsAtTheCaller) {
  // The "|" behind each character makes an added blank visible. Where a Western terminal gives the
  // character two columns it follows at once; where it gives one, a blank comes first.
  struct Case {
    const char* what;
    std::string bytes, expected;
  } cases[] = {
      {"a kanji is wide", "\x93\xfa|", "\xe6\x97\xa5|"},
      {"a fullwidth letter is wide", "\x82\x60|", "\xef\xbc\xa1|"},
      {"the ideographic blank is wide", "\x81\x40|", "\xe3\x80\x80|"},
      {"a box line is ambiguous: a blank after it", "\x84\x9f|", "\xe2\x94\x80 |"},
      {"Greek alpha", "\x83\xbf|", "\xce\xb1 |"},
      {"Cyrillic", "\x84\x40|", "\xd0\x90 |"},
      {"\u226a", "\x81\xe1|", "\xe2\x89\xaa |"},
      {"a circled digit", "\x87\x40|", "\xe2\x91\xa0 |"},
      {"half-width katakana stay one column", "\xb6|", "\xef\xbd\xb6|"},
  };
  for (const Case& c : cases) {
    PageOutput state;
    EXPECT_EQ(toUtf8(state, TextPage::shiftJis, c.bytes), c.expected) << c.what;
  }
  // Split between two writes, the blank still follows.
  PageOutput state;
  // The first write makes nothing; the second completes 84 9F as U+2500 and must remember that it
  // was a pair, to add the blank.
  std::string split = toUtf8(state, TextPage::shiftJis, "\x84");
  split += toUtf8(state, TextPage::shiftJis, "\x9f");
  EXPECT_EQ(split, "\xe2\x94\x80 ");
}

// The held 93h may not join the C9h that comes under another page. It goes out first as "?", then
// C9h is read alone as 437's corner.
TEST(CodePages, APageChangeBehindACutCharacterShowsItsBytes) {
  PageOutput state;
  EXPECT_EQ(toUtf8(state, TextPage::shiftJis, "\x93"), "");
  EXPECT_EQ(toUtf8(state, TextPage::cp437, "\xc9"), "?\xe2\x95\x94");
}

TEST(CodePages, OutputStopsBeforeItRunsOut) {
  std::string text(100, '\xb6');  // 3 bytes of UTF-8 each
  PageOutput state;
  uint8_t out[64];
  PageCopy copy = utf8FromPage(state, TextPage::shiftJis, u(text), int(text.size()), out, int(sizeof out));
  EXPECT_LE(copy.made, int(sizeof out));
  // The 100 characters would need 300 bytes, so 64 can hold 21 at most, or 63 bytes. Made being
  // three times taken proves that no character is half written or counted without being sent, and
  // the last check keeps an empty result from passing.
  EXPECT_EQ(copy.made, 3 * copy.taken);
  EXPECT_GT(copy.taken, 0);
}
}  // namespace
