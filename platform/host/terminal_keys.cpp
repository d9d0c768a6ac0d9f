// The terminal's key sequences become PC keys: ANSI and VT cursor and function
// keys become their scan codes, typed UTF-8 the code page's byte. Bytes gather
// until a sequence is whole; one cut short is taken as typed once the reader
// says no more follows.
#include "platform/host/terminal_keys.h"

#include <cstring>

#include "platform/cp437.h"

namespace {
bool utf8 = true;
uint8_t inBytes[terminalKeysBufferSize];
int inCount = 0;
struct Key {
  uint8_t character, scanCode;
};
Key keys[64];
int keyHead = 0, keyCount = 0;

void pushKey(uint8_t character, uint8_t scanCode) {
  if (keyCount == 64) return;  // a flood of keys is dropped rather than stored
  keys[(keyHead + keyCount) % 64] = {character, scanCode};
  ++keyCount;
}

void dropInput(int n) {
  std::memmove(inBytes, inBytes + n, size_t(inCount - n));
  inCount -= n;
}

uint8_t scanOfTilde(int number) {
  switch (number) {
    case 1: case 7: return 0x47;
    case 2: return 0x52;
    case 3: return 0x53;
    case 4: case 8: return 0x4F;
    case 5: return 0x49;
    case 6: return 0x51;
    case 11: case 12: case 13: case 14: return uint8_t(0x3B + number - 11);
    case 15: return 0x3F;
    case 17: case 18: case 19: case 20: case 21: return uint8_t(0x40 + number - 17);
    default: return 0;
  }
}

uint8_t scanOfFinal(uint8_t final) {
  switch (final) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'F': return 0x4F;
    case 'P': case 'Q': case 'R': case 'S': return uint8_t(0x3B + final - 'P');
    default: return 0;
  }
}

// Parses one escape sequence at the front; 0 when more bytes are needed.
int parseEscape(bool complete) {
  if (inCount < 2) {
    if (!complete) return 0;
    pushKey(27, 0);
    return 1;
  }
  if (inBytes[1] != '[' && inBytes[1] != 'O') {
    pushKey(27, 0);
    return 1;
  }
  // The key is the first number; a modifier may follow it ("ESC [ 5 ; 3 ~", Alt-PgUp).
  int i = 2, number = 0;
  bool firstNumber = true;
  while (i < inCount && ((inBytes[i] >= '0' && inBytes[i] <= '9') || inBytes[i] == ';')) {
    if (inBytes[i] == ';') firstNumber = false;
    else if (firstNumber && number < 1000) number = number * 10 + (inBytes[i] - '0');
    ++i;
  }
  if (i >= inCount) {
    if (!complete) return 0;
    pushKey(27, 0);
    return 1;
  }
  uint8_t final = inBytes[i];
  uint8_t scan = final == '~' ? scanOfTilde(number) : scanOfFinal(final);
  if (scan != 0) pushKey(0, scan);
  return i + 1;
}

// Typed UTF-8 becomes the code page's byte where it has one; others are dropped.
int parseUtf8(bool complete) {
  uint8_t lead = inBytes[0];
  int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need == 1) return 1;
  if (inCount < need) return complete ? 1 : 0;
  for (int code = 128; code < 256; ++code) {
    const char* glyph = cp437Utf8[code];
    if (int(std::strlen(glyph)) == need && std::memcmp(glyph, inBytes, size_t(need)) == 0) {
      pushKey(uint8_t(code), 0);
      break;
    }
  }
  return need;
}

void parseInput(bool complete) {
  while (inCount > 0) {
    int used;
    if (inBytes[0] == 27) used = parseEscape(complete);
    else if (inBytes[0] >= 0x80 && utf8) used = parseUtf8(complete);
    else {
      pushKey(inBytes[0], 0);
      used = 1;
    }
    if (used == 0) return;
    dropInput(used);
  }
}

}  // namespace

void terminalFeedInput(const uint8_t* bytes, int count, bool complete) {
  while (count > 0) {
    int room = int(sizeof inBytes) - inCount;
    int n = count < room ? count : room;
    std::memcpy(inBytes + inCount, bytes, size_t(n));
    inCount += n;
    bytes += n;
    count -= n;
    parseInput(complete || count > 0);
  }
  if (complete) parseInput(true);
}


void terminalKeysSetUtf8(bool on) { utf8 = on; }
int terminalKeysRoom() { return int(sizeof inBytes) - inCount; }
bool terminalKeysPartial() { return inCount > 0; }
bool terminalKeysQueued() { return keyCount > 0; }

bool terminalKeysTake(uint8_t& character, uint8_t& scanCode) {
  if (keyCount == 0) return false;
  character = keys[keyHead].character;
  scanCode = keys[keyHead].scanCode;
  keyHead = (keyHead + 1) % 64;
  --keyCount;
  return true;
}
