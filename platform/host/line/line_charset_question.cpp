/*
 * Filters a cursor position report out of the caller's input while it is listened for. Each call
 * of charsetListenInput puts the bytes held from the last one in front and scans them again from
 * the start, so a report split over reads matches like a whole one. The phases in continues decide
 * whether a byte still fits; when one does not, the held bytes go back among the keys. The caller
 * turns listening on; a complete report or charsetListenStop turns it off.
 */
#include "platform/host/line/line_charset_question.h"

#include <cstring>

const uint8_t charsetQuestion[charsetQuestionSize] = {'\r', 0xC3, 0xA9, 0x1B, '[', '6', 'n'};
const uint8_t charsetErase[charsetEraseSize] = {'\r', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\r'};

namespace {
constexpr uint8_t escape = 0x1B;
// Keeps the column within 9999, which fits its 16 bits, and the held bytes within their array.
constexpr int numberDigitsMost = 4;
enum Phase : uint8_t { none, afterEscape, afterBracket, inRow, afterSemicolon, inColumn };

// Whether c goes on with the held beginning; the state moves on if it does.
bool continues(CharsetListen& s, uint8_t c) {
  bool digit = c >= '0' && c <= '9';
  switch (s.phase) {
    case afterEscape:
      if (c != '[') return false;
      s.phase = afterBracket;
      return true;
    case afterBracket:
    case inRow:
      if (digit && s.digits < numberDigitsMost) {
        s.phase = inRow;
        ++s.digits;
        return true;
      }
      // A semicolon counts only after at least one row digit.
      if (c != ';' || s.phase != inRow) return false;
      s.phase = afterSemicolon;
      s.digits = 0;
      s.column = 0;
      return true;
    case afterSemicolon:
    case inColumn:
      if (digit && s.digits < numberDigitsMost) {
        s.phase = inColumn;
        ++s.digits;
        s.column = uint16_t(s.column * 10 + (c - '0'));
        return true;
      }
      return c == 'R' && s.phase == inColumn;
    default:
      return false;
  }
}
}  // namespace

int charsetListenInput(CharsetListen& state, uint8_t* bytes, int count) {
  if (!state.listening && state.heldCount == 0) return count;
  // What was held comes first again: read afresh, it gives the same state.
  int total = count + state.heldCount;
  // The new bytes must move up first, or the held ones would overwrite them.
  std::memmove(bytes + state.heldCount, bytes, size_t(count));
  std::memcpy(bytes, state.held, state.heldCount);
  state.heldCount = 0;
  state.phase = none;
  int kept = 0;
  for (int i = 0; i < total; ++i) {
    uint8_t c = bytes[i];
    if (!state.listening) {
      bytes[kept++] = c;
      continue;
    }
    if (state.phase != none) {
      if (continues(state, c)) {
        if (c == 'R') {
          // ESC [ 1 ; 2 R gives utf8, ESC [ 1 ; 3 R cp437.
          state.answer = state.column == 2 ? CharsetAnswer::utf8 : CharsetAnswer::cp437;
          state.listening = false;
          state.heldCount = 0;
          state.phase = none;
        } else {
          state.held[state.heldCount++] = c;
        }
        continue;
      }
      // Not the answer: what was held is keys (fewer than the bytes read so far).
      std::memcpy(bytes + kept, state.held, state.heldCount);
      kept += state.heldCount;
      state.heldCount = 0;
      state.phase = none;
    }
    // The byte that broke a match is looked at here too: in ESC ESC [ the second ESC starts a new
    // attempt.
    if (c == escape) {
      state.phase = afterEscape;
      state.digits = 0;
      state.held[state.heldCount++] = c;
    } else {
      bytes[kept++] = c;
    }
  }
  return kept;
}

int charsetListenStop(CharsetListen& state, uint8_t* keys) {
  int count = state.heldCount;
  std::memcpy(keys, state.held, size_t(count));
  state.heldCount = 0;
  state.phase = none;
  state.listening = false;
  return count;
}
