#pragma once
// The glyphs of code page 437 as UTF-8, control codes included, so that no byte
// from an archive or a caller reaches the terminal as a control code.
extern const char* const cp437Utf8[256];
