#pragma once
// Member display: showing one member as lines of text (the text filter). Every
// byte of a member, stored or decoded, passes through viewByte.
#include <cstdint>

#include "decode/larc_decoder.h"
#include "decode/lhx_decoder.h"
#include "util/short_string.h"

// ---- Viewing and the text filter ---------------------------------------------

// Shows the member whose header was just read (the archive stands at its data):
// "-lh0-" byte by byte, "-lh1-" through the decoder, with allMethods "-lh4-" to
// "-lh7-", "-lzs-" and "-lz5-" through theirs and the stored "-lz4-" and "-pm0-"
// as "-lh0-", anything else refused with "Unknown compression method.".
// With allMethods, a Mac OS member that holds a MacBinary file shows its data
// fork alone, a directory or link entry says what it is and shows nothing,
// and damaged packed data ends the member with a line that says so. A last line without a line feed is shown when
// the member's data ends regularly, never after the filter has ended the member.
void viewMember();
extern bool allMethods;

// The text filter, for one byte 0 to 255: gathers text into viewLine, writes a
// line at a line feed (and counts it against linesAllowed), and ends the member (endMember) at the end-of-text byte 26, at
// data that is not text, at a page stop or when the call has ended. Now and then,
// as bytes pass, it looks at the call (time, carrier, keys) and ends the member
// when the call has ended or the caller cancelled.
void viewByte(int16_t value);
// The filter as a member starts (viewMember begins with it): nothing gathered,
// nothing ended.
void startTextFilter();
// writeText of viewLine, which is then emptied.
void flushViewLine();
// A blank line, "This is not a text file!", and the member ends.
void rejectNonText();

extern ShortString<200> viewLine;
// Non-text bytes seen in this member, up to 50.
extern int16_t nonTextCount;

// The bytes of a match, in order, as each through viewByte: the filter may end
// the member inside the match, and then the rest of it is dropped.
void viewSpan(const uint8_t* bytes, int count);

// Up to capacity bytes from the start of the current member's text (its header
// just read), unpacked as viewMember would, without showing anything; the member
// is ended after them. Nothing for a method that is not shown, a directory or a link.
int sampleMemberText(uint8_t* out, int capacity);

// Decodes the current -lh1- member into the text filter until originalSize bytes
// are produced, the member is ended, or the call ends (tested between symbols, so
// a match is always handed over whole). A member without packed bytes decodes
// nothing and touches nothing. The decoder itself is in decode/lh1_decoder.h.
void decodeLh1Member();

// ---- -lh4- to -lh7- --------------------------------------------------------------

// The viewer's decoding of the current member (-lh4- to -lh7-) through viewByte.
lhx::Outcome decodeLhxMember(const lhx::Method& method, int64_t originalSize);
// decodeLhxMember, and a line about damaged packed data unless the filter had
// ended the member; the text gathered since the last line is then dropped. True
// when the text ended of itself (a last line without a line feed may follow).
bool viewLhxMember(const lhx::Method& method);
// The same for -lzs- and -lz5- members.
bool viewLarcMember(larc::Method method);
// What a directory or link entry says when it is viewed.
void viewDirectoryEntry();
