// The terminal's answer to the charset question, taken out of the caller's
// bytes however they are cut and whatever stands around it.
#include "platform/host/line/line_charset_question.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The keys left of each piece, fed in order, joined with "|" between pieces.
std::string feed(CharsetListen& state, const std::vector<std::string>& pieces) {
  std::string keys;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::vector<uint8_t> buffer(pieces[i].begin(), pieces[i].end());
    // A piece can give back more than it brought: after a lone Escape, "[A" is 2 bytes but leaves
    // 3 keys. The room for held bytes lies behind the piece and is not counted in the length
    // passed.
    buffer.resize(buffer.size() + charsetHeldMost);
    int kept = charsetListenInput(state, buffer.data(), int(pieces[i].size()));
    // The separator is added even when a piece leaves no key, so the expected text also shows at
    // which read a held byte was let go: "x|||y" means that nothing came out until the fourth
    // piece.
    keys += (i ? "|" : "") + std::string(buffer.begin(), buffer.begin() + kept);
  }
  return keys;
}

// The column alone decides, and the row may be any short number. Bytes that could still become a
// report are held; as soon as one does not fit, they all come back as keys in their order. Once an
// answer has been taken, a second report passes through and does not change it.
TEST(CharsetQuestion, TheAnswerLeavesTheKeysAroundIt) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string keys;
    CharsetAnswer answer;
  } cases[] = {
      {"UTF-8: column 2", {"\x1b[24;2R"}, "", CharsetAnswer::utf8},
      {"code page 437: column 3", {"\x1b[1;3R"}, "", CharsetAnswer::cp437},
      {"any other column is not UTF-8", {"\x1b[5;10R"}, "", CharsetAnswer::cp437},
      {"keys before and after", {"ab\x1b[1;2Rcd"}, "abcd", CharsetAnswer::utf8},
      {"XOFF and Ctrl-K around it stay keys", {"\x13\x1b[1;2R\x0b"}, "\x13\x0b", CharsetAnswer::utf8},
      {"split over reads", {"x\x1b[", "2;", "2", "Ry"}, "x|||y", CharsetAnswer::utf8},
      {"byte by byte", {"\x1b", "[", "9", ";", "3", "R", "z"}, "||||||z", CharsetAnswer::cp437},
      {"a cursor key first", {"\x1b[A\x1b[1;2R"}, "\x1b[A", CharsetAnswer::utf8},
      {"a cursor key split", {"\x1b", "[A", "\x1b[1;2R"}, "|\x1b[A|", CharsetAnswer::utf8},
      {"Escape and a letter", {"\x1b", "x"}, "|\x1bx", CharsetAnswer::none},
      {"a second report is a key", {"\x1b[1;2R\x1b[1;3R"}, "\x1b[1;3R", CharsetAnswer::utf8},
      {"too many digits is no answer", {"\x1b[12345;2R"}, "\x1b[12345;2R", CharsetAnswer::none},
      {"no row is no answer", {"\x1b[;2R"}, "\x1b[;2R", CharsetAnswer::none},
      {"a row alone is no answer", {"\x1b[2R"}, "\x1b[2R", CharsetAnswer::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CharsetListen state;
    state.listening = true;
    EXPECT_EQ(feed(state, c.pieces), c.keys);
    EXPECT_EQ(state.answer, c.answer);
  }
}

// Bytes in the middle of a possible report may not be lost when the listening ends. "k" is let
// through at once, the other 3 bytes wait, and the stop hands them over in a buffer that needs
// room for charsetHeldMost.
TEST(CharsetQuestion, WhatIsHeldWhenListeningStopsIsKeys) {
  CharsetListen state;
  state.listening = true;
  EXPECT_EQ(feed(state, {"k\x1b[2"}), "k");
  uint8_t keys[charsetHeldMost];
  int count = charsetListenStop(state, keys);
  EXPECT_EQ(std::string(keys, keys + count), "\x1b[2");
  EXPECT_EQ(feed(state, {"\x1b[1;2R"}), "\x1b[1;2R");  // no longer looked for
  EXPECT_EQ(state.answer, CharsetAnswer::none);
}
}  // namespace
