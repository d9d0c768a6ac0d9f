#pragma once
// Member display: showing one member as lines of text (the text filter), and the
// -lh1- decoder that turns packed members back into bytes for it. Every byte of a
// member, stored or decoded, passes through viewByte, which keeps the history
// window that the decoder copies matches from.
#include <array>
#include <cstdint>

#include "util/short_string.h"

// ---- Viewing and the text filter ---------------------------------------------

// Shows the member whose header was just read (the archive stands at its data):
// "-lh0-" byte by byte, "-lh1-" through the decoder, with allMethods "-lh4-" to
// "-lh7-" through theirs, anything else refused with "Unknown compression method.".
// With allMethods, a directory or link entry says what it is and shows nothing,
// and damaged packed data ends the member with a line that says so. A last line without a line feed is shown when
// the member's data ends regularly, never after the filter has ended the member.
void viewMember();
extern bool allMethods;

// The text filter, for one byte 0 to 255: stores it in the history window, then
// gathers text into viewLine, writes a line at a line feed (and counts it against
// linesAllowed), and ends the member (endMember) at the end-of-text byte 26, at
// data that is not text, at a page stop or when the call has ended.
void viewByte(int16_t value);
// writeText of viewLine, which is then emptied.
void flushViewLine();
// A blank line, "This is not a text file!", and the member ends.
void rejectNonText();

constexpr int historySize = 4096;
// The bytes most recently given to viewByte; the next goes to ringPosition mod 4096.
extern uint8_t historyRing[historySize];
extern int32_t ringPosition;
extern ShortString<200> viewLine;
// Non-text bytes seen in this member, up to 50.
extern int16_t nonTextCount;

// ---- The -lh1- decoder -----------------------------------------------------------
// LZSS over the 4096-byte window with matches of 3 to 60 bytes; literals and
// match lengths are one alphabet of 314 symbols under an adaptive Huffman code
// whose tree follows the running counts, rebuilt with halved weights when the
// root's weight reaches 32768. The upper 6 bits of a distance have a fixed prefix
// code, the lower 6 are sent as they are. The tree updates must match the
// encoder's bit for bit.

constexpr int symbolCount = 314;
constexpr int nodeCount = 627;  // 2 * symbolCount - 1
constexpr int rootNode = 626;
constexpr int leafMark = 627;  // a leaf's child entry is its symbol + leafMark
constexpr uint16_t weightLimit = 32768;
constexpr int ringStartPosition = 4036;  // 4096 - 60

// Input bits not yet used, the next in bit 15; the count of valid bits at the top.
extern uint16_t bitBuffer;
extern uint8_t bitCount;

// The code tree. nodeWeight[627] is a guard above every weight; the entries after
// it only pad the block compare of the exchange search and hold the guard too.
extern uint16_t nodeWeight[628 + 16];
// Inner node: its first child (even; the second is one more). Leaf: symbol + 627.
extern uint16_t nodeChild[627];
// 0 to 626: each node's parent (0 for the root); 627 + s: the node holding symbol s.
extern uint16_t nodeParent[941];

// Indexed by the next 8 input bits: the upper 6 distance bits and the length of
// their prefix code (3 to 8 bits). Codes for the upper bits u are given in
// increasing order of u: 3 bits for 0, 4 for 1-3, 5 for 4-11, 6 for 12-23, 7 for
// 24-47, 8 for 48-63, so each code covers a run of equal entries.
constexpr std::array<uint8_t, 256> makeDistanceTable(bool codeBits) {
  std::array<uint8_t, 256> table{};
  const int lengths[6] = {3, 4, 5, 6, 7, 8};
  const int codes[6] = {1, 3, 8, 12, 24, 16};
  int index = 0;
  int upper = 0;
  for (int group = 0; group < 6; ++group) {
    for (int code = 0; code < codes[group]; ++code, ++upper) {
      for (int run = 0; run < 1 << (8 - lengths[group]); ++run, ++index) {
        table[index] = uint8_t(codeBits ? lengths[group] : upper);
      }
    }
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> distanceHigh = makeDistanceTable(false);
inline constexpr std::array<uint8_t, 256> distanceCodeBits = makeDistanceTable(true);

// Bytes come from getMemberByte one at a time, only when a code needs their bits;
// a byte that is not delivered counts as 0.
int takeBit();
int takeEightBits();

void resetCodeTree();
void rebuildCodeTree();
// One more occurrence of the symbol; rebuilds first when the root is at the limit.
void countSymbol(int symbol);
// Reads one symbol with the tree as it stands, then counts it.
int decodeSymbol();
// 0 to 4095.
int decodeDistance();

// Decodes the current member into viewByte until originalSize bytes are produced,
// the member is ended, or the call ends. Tests for the end only between symbols,
// so a match is always copied whole. A member without packed bytes decodes nothing.
void decodeLh1Member();
