/*
 * Checks the two conversions of a line whose caller uses UTF-8: code page 437 text going out, and
 * the caller's keys coming back. The outward helper sets the room and reports how much text was
 * taken; the inward one cuts its input in two and carries one state across the cut, so a character
 * may be split between reads. Control bytes must pass both ways unchanged, and no other character
 * may turn into one. The last test joins both directions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/line/line_charset.h"

namespace {

using Bytes = std::string;

Bytes toUtf8(const Bytes& text, int capacity, int* taken = nullptr) {
  std::vector<uint8_t> out(size_t(capacity) + 1);
  LineCopy copy = utf8FromCp437(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), out.data(), capacity);
  if (taken) *taken = copy.taken;
  return Bytes(reinterpret_cast<char*>(out.data()), size_t(copy.made));
}

// The conversion overwrites its input and returns how many bytes are left, so only that much of
// each part is kept.
Bytes fromUtf8InTwo(const Bytes& input, size_t cut) {
  Utf8Input state;
  Bytes a = input.substr(0, cut), b = input.substr(cut);
  int na = cp437FromUtf8(state, reinterpret_cast<uint8_t*>(a.data()), int(a.size()));
  int nb = cp437FromUtf8(state, reinterpret_cast<uint8_t*>(b.data()), int(b.size()));
  return a.substr(0, size_t(na)) + b.substr(0, size_t(nb));
}

TEST(LineCharset, CodePageGoesOutAsUtf8AndControlsStayControls) {
  struct Case {
    const char* what;
    Bytes text;
    Bytes sent;
  } cases[] = {
      {"ASCII as it is", "Action? ", "Action? "},
      {"letters of the code page", "\x80\x81\x82", "\xc3\x87\xc3\xbc\xc3\xa9"},
      {"box drawing", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {"255 is the no-break space, never a telnet IAC", "\xff", "\xc2\xa0"},
      {"227 is pi", "\xe3", "\xcf\x80"},
      {"controls the line carries are sent as controls, not as their glyphs",
       "\r\n\b\x07\t\x01\x13\x0b\x7f", "\r\n\b\x07\t\x01\x13\x0b\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three bytes of room for each byte of text is enough for the longest form in these cases.
    EXPECT_EQ(toUtf8(c.text, int(c.text.size()) * 3), c.sent);
  }
}

// A character goes out whole or stays untaken. "a" needs 1 byte and C9h needs 3, so with 3 bytes
// of room only "a" goes, and with 4 both do while "b" waits.
TEST(LineCharset, OutputStopsBeforeACharacterThatDoesNotFit) {
  int taken = 0;
  EXPECT_EQ(toUtf8("a\xc9" "b", 3, &taken), "a");
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(toUtf8("a\xc9" "b", 4, &taken), "a\xe2\x95\x94");
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(toUtf8("\x80", 1, &taken), "");
  EXPECT_EQ(taken, 0);
}

// In code page 437 the three glyphs of the control case sit at 0Bh, 13h and 7Fh, so a plain table
// lookup would turn them into Ctrl-K, XOFF and DEL. The overlong C0 8D would likewise become
// Enter.
TEST(LineCharset, CallersUtf8ComesBackAsTheCodePage) {
  struct Case {
    const char* what;
    Bytes input;
    Bytes keys;
  } cases[] = {
      {"ASCII and controls as they are", "v\r\x13\x0b\x03", "v\r\x13\x0b\x03"},
      {"two-byte letters", "\xc3\xa9\xc3\x87", "\x82\x80"},
      {"three-byte box drawing", "\xe2\x95\x90", "\xcd"},
      {"no-break space is 255", "\xc2\xa0", "\xff"},
      {"pi is 227 (the line's rules decide what that byte does)", "\xcf\x80", "\xe3"},
      {"not in the code page: dropped", "a\xe2\x82\xac" "b", "ab"},
      {"four-byte character: dropped", "a\xf0\x9f\x98\x80" "b", "ab"},
      {"a glyph of a control is never that control", "\xe2\x99\x82\xe2\x80\xbc\xe2\x8c\x82", ""},
      {"a C1 control is dropped", "\xc2\x85", ""},
      {"overlong CR, two and three bytes: dropped", "\xc0\x8d\xe0\x80\x8d", ""},
      {"overlong 'e' with accent: dropped", "\xe0\x83\xa9", ""},
      {"stray continuation bytes: dropped", "\x80\xbf" "a", "a"},
      {"a lead byte cut short: the next byte counts afresh", "\xc3" "a\xe2\x95\r", "a\r"},
      {"F5 to FF are never lead bytes", "\xf5\x80\xff" "z", "z"},
      {"surrogate form: dropped", "\xed\xa0\x80" "k", "k"},
      {"cut short at the end: nothing yet", "k\xe2\x95", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every cut is tried, the empty first or second part included, so the place where a read ends
    // cannot change the keys.
    for (size_t cut = 0; cut <= c.input.size(); ++cut) EXPECT_EQ(fromUtf8InTwo(c.input, cut), c.keys) << "cut " << cut;
  }
}

TEST(LineCharset, EveryHighByteMakesTheRoundTrip) {
  Bytes all;
  for (int code = 128; code < 256; ++code) all += char(code);
  Bytes sent = toUtf8(all, int(all.size()) * 3);
  // Steps of 7 move the cut by one place within a run of three-byte characters, so they get cut
  // after their first and their second byte as well as between them.
  for (size_t cut = 0; cut <= sent.size(); cut += 7) EXPECT_EQ(fromUtf8InTwo(sent, cut), all) << "cut " << cut;
}

}  // namespace
