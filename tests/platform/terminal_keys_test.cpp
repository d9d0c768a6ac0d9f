/*
 * Feeds terminal byte sequences to the key decoder and compares the keys it queues with PC
 * character and scan code pairs. The decoder keeps its queue and any unfinished sequence itself,
 * outside the tests, so keysOf empties the queue after each feed and every case starts without
 * leftovers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/terminal_keys.h"

namespace {

// Plain characters have scan code 0, and keys without a character have character 0 and are told
// apart by scan code alone, as Up is {0, 0x48}.
struct Key {
  int character, scanCode;
  bool operator==(const Key&) const = default;
};

std::vector<Key> keysOf(const std::string& bytes) {
  // With true as the last argument nothing stays pending: an escape at the end of the bytes comes
  // out as key 27 instead of waiting for the rest of a sequence.
  terminalFeedInput(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), true);
  std::vector<Key> keys;
  uint8_t c, s;
  while (terminalKeysTake(c, s)) keys.push_back({c, s});
  return keys;
}

TEST(TerminalKeys, SequencesBecomePcKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"plain", "aZ\r", {{'a', 0}, {'Z', 0}, {13, 0}}},
      {"arrows", "\033[A\033[B\033[D\033[C", {{0, 0x48}, {0, 0x50}, {0, 0x4B}, {0, 0x4D}}},
      {"home end both forms", "\033[H\033[F\033OH\033[1~\033[4~", {{0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x47}, {0, 0x4F}}},
      {"page keys, insert, delete", "\033[5~\033[6~\033[2~\033[3~", {{0, 0x49}, {0, 0x51}, {0, 0x52}, {0, 0x53}}},
      {"F1-F4", "\033OP\033OQ\033OR\033OS", {{0, 0x3B}, {0, 0x3C}, {0, 0x3D}, {0, 0x3E}}},
      {"F5-F10", "\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~",
       {{0, 0x3F}, {0, 0x40}, {0, 0x41}, {0, 0x42}, {0, 0x43}, {0, 0x44}}},
      {"modified arrow keeps its key", "\033[1;5A", {{0, 0x48}}},
      // The key is the first number; the modifier after it (3 Alt, 2 Shift, 5 Ctrl) names no key.
      {"modified page, insert and delete keys keep their key", "\033[5;3~\033[6;3~\033[2;5~\033[3;2~\033[15;3~",
       {{0, 0x49}, {0, 0x51}, {0, 0x52}, {0, 0x53}, {0, 0x3F}}},
      {"unknown sequence dropped", "\033[99~x", {{'x', 0}}},
      {"lone escape", "\033", {{27, 0}}},
      {"escape then letter", "\033x", {{27, 0}, {'x', 0}}},
      {"utf-8 of a code page glyph", "\xc3\xa9\xe2\x96\x88", {{0x82, 0}, {0xDB, 0}}},
      {"utf-8 without a glyph dropped", "\xe2\x82\xac" "a", {{'a', 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(keysOf(c.bytes), c.keys) << c.name;
}

TEST(TerminalKeys, SequenceSplitAcrossReads) {
  // With false the two bytes are held as the start of a sequence. The "A" that follows then
  // completes Up; had they been forgotten, it would arrive as the letter.
  terminalFeedInput(reinterpret_cast<const uint8_t*>("\033["), 2, false);
  EXPECT_FALSE(terminalKeysQueued());
  EXPECT_EQ(keysOf("A"), (std::vector<Key>{{0, 0x48}}));
}

}  // namespace
