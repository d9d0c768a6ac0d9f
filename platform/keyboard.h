#pragma once
// The local keyboard: key status and read key, as the keyboard BIOS gives them.
// An extended key (cursor or function key) has character code 0 and a PC scan code.
#include <cstdint>

bool keyboardKeyWaiting();
// False when no local key can ever come (the host has no terminal to read).
bool keyboardPresent();
// Waits for a key.
void keyboardReadKey(uint8_t& character, uint8_t& scanCode);
