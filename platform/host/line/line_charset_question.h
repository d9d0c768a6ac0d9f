#pragma once
// COMCHARSET=auto: the caller's terminal is asked which characters it draws. A
// carriage return, the two bytes of "é" in UTF-8, then a cursor position
// request: a UTF-8 terminal draws one character and reports column 2, a code
// page 437 one (a BBS client) draws two and reports column 3. The answer,
// ESC [ row ; column R, is taken out of the caller's bytes wherever it stands
// among them, split over reads or not, so that it never reaches the driver's
// rules as keys; everything around it passes as typed.
#include <cstdint>

constexpr int charsetQuestionSize = 7;
extern const uint8_t charsetQuestion[charsetQuestionSize];
// What the question may have drawn, blanked: é as one or two cells, and on a
// terminal that shows escapes rather than obeying them, "^[[6n" after it.
constexpr int charsetEraseSize = 9;
extern const uint8_t charsetErase[charsetEraseSize];

enum class CharsetAnswer : uint8_t { none, utf8, cp437 };

// The longest beginning of an answer held back (ESC [ 9999 ; 9999).
constexpr int charsetHeldMost = 12;

struct CharsetListen {
  bool listening = false;  // the answer has not come yet and is still looked for
  CharsetAnswer answer = CharsetAnswer::none;
  uint8_t phase = 0;       // where in ESC [ row ; column R the held bytes stand
  uint8_t digits = 0;      // digits of the number being read
  uint16_t column = 0;
  uint8_t held[charsetHeldMost] = {};
  uint8_t heldCount = 0;   // bytes that may begin the answer: not passed on yet
};

// In place: bytes has room for state.heldCount more than count, since bytes
// held from the last call come out in front once they prove to be keys.
// Returns the keys left at the front; the answer, once complete, is in
// state.answer (column 2 utf8, any other cp437) and listening stops.
int charsetListenInput(CharsetListen& state, uint8_t* bytes, int count);

// Listening stops (no answer will be taken any more): the held bytes are keys
// after all, copied to keys (charsetHeldMost of room). Returns how many.
int charsetListenStop(CharsetListen& state, uint8_t* keys);
