#pragma once
// The caller's character set when the line speaks UTF-8 (COMCHARSET=utf-8): the
// program's text is code page 437, so its bytes 128 to 255 go out as the Unicode
// characters the local console shows for them, and a caller's UTF-8 comes back as
// those bytes. Bytes 0 to 127 pass as they are both ways: the line carries 0 to 31
// and 127 as controls (CR, backspace, XOFF, Ctrl-K, ...), so their glyphs are never
// sent, and a glyph a caller sends never becomes a control.
//
// Uses the console's table (cp437.h); no table of its own.
#include <cstdint>

#include "platform/host/line/line_copy.h"

// Output: stops where the output is full, never inside a character; 3 * count
// bytes of room take everything. Code page 437's case of utf8FromPage
// (platform/code_pages.h), by which the line's output goes in the page of the
// archive being shown.
LineCopy utf8FromCp437(const uint8_t* bytes, int count, uint8_t* out, int capacity);

// Input: a character split over reads goes on in the next call.
struct Utf8Input {
  uint8_t pending[4] = {};
  uint8_t have = 0;  // bytes of the character gathered so far
  uint8_t need = 0;  // bytes the character's lead byte announced
};

// In place; returns the bytes left. A character code page 437 does not have is
// dropped, as the local console drops it; so are malformed sequences (a stray
// continuation byte, a lead byte cut short, an overlong form), the bytes that
// follow being read afresh.
int cp437FromUtf8(Utf8Input& state, uint8_t* bytes, int count);
