/*
 * Checks the number and text helpers at their limits: digit parsing, 16-bit wrapping, number
 * texts, padding, upper case and the fixed-capacity string. Most tests pass a value just inside a
 * limit and one beyond it.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/util.h"

namespace {

// Other characters are skipped, so "-5" is 5, and a value above 2147483647 gives 0. Only the first
// 128 characters count: after 127 x's the 1 of "12" is still read, after 128 nothing is.
TEST(Digits, KeepOnlyDigits) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"", 0},           {"abc", 0},         {"-", 0},
      {"-5", 5},         {"1.5", 15},        {"12 34", 1234},
      {"0007", 7},       {"2147483647", 2147483647},
      {"2147483648", 0}, {"99999999999", 0}, {std::string(128, 'x') + "12", 0},
      {std::string(127, 'x') + "12", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(digitsValue(c.text), c.value) << c.text;
}

TEST(Digits, LowSixteenBits) {
  // 70000 - 65536 = 4464 for both. 40000 fits the unsigned word, but as a signed one it is 40000 -
  // 65536 = -25536.
  EXPECT_EQ(digitsInt("70000"), 4464);
  EXPECT_EQ(digitsWord("70000"), 4464);
  EXPECT_EQ(digitsInt("40000"), -25536);
  EXPECT_EQ(digitsWord("40000"), 40000);
  EXPECT_EQ(digitsWord("3F8"), 38);
}

TEST(DecimalText, PlainAndCutToEight) {
  EXPECT_EQ(intText(-32768).view(), "-32768");
  EXPECT_EQ(intText(0).view(), "0");
  EXPECT_EQ(wordText(65535).view(), "65535");
  EXPECT_EQ(longText(12345678).view(), "12345678");
  EXPECT_EQ(longText(123456789).view(), "12345678");
  // The sign takes one of the eight places, so the last digit is lost.
  EXPECT_EQ(longText(-10000000).view(), "-1000000");
  EXPECT_EQ(longText(INT32_MIN).view(), "-2147483");
}

TEST(UpperCase, OnlyAsciiLetters) {
  ShortString<20> text("abc-XYZ 9z\xe4");
  upperCase(text);
  EXPECT_EQ(text.view(), "ABC-XYZ 9Z\xe4");
}

TEST(Padding, RightAndLeft) {
  EXPECT_EQ(padRight("abc", 5).view(), "abc  ");
  EXPECT_EQ(padRight("abcdef", 3).view(), "abc");
  EXPECT_EQ(padRight("abc", 0).view(), "");
  EXPECT_EQ(padRight("abc", -4).view(), "");
  EXPECT_EQ(padRight("abc", 100).size(), 80);
  EXPECT_EQ(padLeft("abc", 5).view(), "  abc");
  EXPECT_EQ(padLeft("abcdef", 3).view(), "abcdef");
  // The width is capped at 80, which leaves 77 blanks before three letters.
  EXPECT_EQ(padLeft("abc", 100).view(), std::string(77, ' ') + "abc");
}

// Positions count from 1, so at(0) is outside the text and reads zero, just as at(6) does.
// Appending to a full string changes nothing.
TEST(ShortStringText, CutsToCapacityAndReadsZeroPastEnd) {
  ShortString<5> text("abcdefgh");
  EXPECT_EQ(text.view(), "abcde");
  EXPECT_EQ(text.at(1), 'a');
  EXPECT_EQ(text.at(6), 0);
  EXPECT_EQ(text.at(0), 0);
  text.append('x');
  EXPECT_EQ(text.size(), 5);
}

}  // namespace
