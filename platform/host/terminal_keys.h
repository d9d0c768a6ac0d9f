#pragma once
// Turning the local terminal's bytes into PC keys (character code, or 0 and a
// scan code for cursor and function keys), apart from the terminal's settings
// and drawing.
#include <cstdint>

constexpr int terminalKeysBufferSize = 256;

// Bytes as the terminal sends them; complete: no more bytes follow soon, so a
// lone escape or a cut sequence is taken as typed.
void terminalFeedInput(const uint8_t* bytes, int count, bool complete);
// Typed bytes of 80h and above are UTF-8 (the default) or dropped.
void terminalKeysSetUtf8(bool on);
// Bytes the gathering buffer takes now; whether it holds an unfinished sequence.
int terminalKeysRoom();
bool terminalKeysPartial();
bool terminalKeysQueued();
// The oldest key; false when none is queued.
bool terminalKeysTake(uint8_t& character, uint8_t& scanCode);
