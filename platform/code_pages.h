#pragma once
// What a byte of an archive's text means as a character. The program's own
// texts are ASCII, which every page here shares; an archive's names and member
// text are in its code page: 437 (the PC's, as ever), 850 (DOS's multilingual
// page), ISO 8859-1 (the Amiga's), Windows-1252 (Latin-1 with printable 80h-9Fh), Shift_JIS (Microsoft's code page 932, as Japanese DOS and Windows archivers
// wrote it: a lead byte 81h-9Fh or E0h-FCh and a trail byte 40h-7Eh or 80h-FCh
// make one double-width character, A1h-DFh are half-width katakana) or UTF-8.
//
// The page in force is one setting of the foreground (textPage); the screen's
// cells keep the page they were written in, and the caller's line converts by
// the page it was told (linePage), which changes only once the line has sent
// what came before.
#include <atomic>
#include <cstdint>

enum class TextPage : uint8_t { cp437, latin1, shiftJis, utf8, cp850, cp1252 };

// One byte, one character.
constexpr bool pageSingleByte(TextPage page) { return page != TextPage::shiftJis && page != TextPage::utf8; }

// The page of what is written now; cp437 outside an archive.
extern TextPage textPage;
// The page the caller's line converts by (COMCHARSET=utf-8); read by the line's thread.
extern std::atomic<TextPage> linePage;

constexpr bool shiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool shiftJisTrail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Reads what the page needs from the system (Shift_JIS's table) now, on the
// foreground, rather than at its first character on whichever thread meets it.
void pagePrepare(TextPage page);

// Bytes of the character that starts bytes[0] (count >= 1): 2 for a Shift_JIS
// pair, 2 to 4 for a UTF-8 sequence, else 1 (also for a lead byte whose rest is
// missing or wrong, which shows as "?").
int pageCharacterLength(TextPage page, const uint8_t* bytes, int count);
// The longest front of the text, at most count bytes, that splits no
// character: a cut there leaves every double-byte character whole.
int pageCutLength(TextPage page, const uint8_t* bytes, int count);

// The Unicode character of one character's bytes (length from
// pageCharacterLength); 0 when the page has none there, and for Latin-1's C1
// controls (80h-9Fh, in UTF-8 too; Windows-1252's five unassigned bytes), which
// must not reach a terminal as controls. Bytes below 80h are themselves.
uint32_t pageUnicode(TextPage page, const uint8_t* bytes, int length);

// Small letters to capitals as the listing shows names: a..z, and the page's
// own letters that have a capital in the same page (é to É in 437, 850, Latin-1,
// 1252 and UTF-8; ó stays ó in 437, which has no Ó). Never inside a
// double-byte character, whose trail bytes may be letters; a UTF-8 letter's
// capital has as many bytes as it has.
void pageUpperCase(TextPage page, char* chars, int length);

// The page's own control codes in a name become "?" (Latin-1's 80h-9Fh, and
// UTF-8's forms of them, Windows-1252's unassigned bytes), as code page 437's are everywhere: a name never drives
// a terminal, not even a caller's that takes the bytes as they are.
void pageMakeNameSafe(TextPage page, char* chars, int length);

// UTF-8 of a Unicode character, 1 to 4 bytes.
int utf8Encode(uint32_t code, uint8_t* out);

// The caller's UTF-8 out of text in a page. A character split over calls goes on
// in the next one; one the page cannot show goes as "?" (a Shift_JIS pair as
// "??", two cells as on the local screen). Every Shift_JIS pair takes two
// columns, as the local screen gives it: one whose character is not wide in
// Unicode (box drawing, Greek, Cyrillic, ≪, East Asian Width ambiguous or
// narrow) is followed by a blank. Bytes below 80h pass as they are.
struct PageOutput {
  uint8_t pending[4] = {};
  uint8_t have = 0;
  TextPage page = TextPage::cp437;
};
struct PageCopy {
  int taken;
  int made;
};
// Stops before the output could run out: 4 * count + 8 bytes of room take everything.
PageCopy utf8FromPage(PageOutput& state, TextPage page, const uint8_t* bytes, int count, uint8_t* out,
                      int capacity);
