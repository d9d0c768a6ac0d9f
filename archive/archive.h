#pragma once
// LZH archive access. An archive is a plain run of members, each a level-0
// header followed by the member's packed bytes; there is no archive header. This
// module reads the headers into `memberHeader`, gives the packed bytes of the
// current member one at a time through a 512-byte buffer (`getMemberByte`), and
// decides how member names look and which of them a filespec selects.
//
// Header layout (offsets from the size byte, little-endian):
//   0 headerSize (0: end of archive)  1 checksum  2 method (5)  7 packedSize (4)
//   11 originalSize (4)  15 fileTime  17 fileDate  19 attribute  21 nameLength n
//   22 name (n)  22+n crc  24+n packed data
// Headers from some hosts announce more bytes than that (a headerSize beyond
// 22 + n); their data then starts at 2 + headerSize, after those extra bytes.
// Nothing is verified: not the checksum, not the CRC, not the method text.
//
// With allHeaderLevels on, headers of levels 0 to 3 are read instead, with their
// chains of extended headers, and checked (checksum, header CRC, sizes); where
// the walk meets no header that can be trusted, it looks for the next one. See
// header_levels.cpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/short_string.h"

enum class MemberKind : uint8_t { file, directory, link };

struct MemberHeader {
  uint8_t headerSize = 0;
  uint8_t headerChecksum = 0;
  char method[5] = {};  // exactly five characters, no length
  int32_t packedSize = 0;
  int32_t originalSize = 0;
  uint16_t fileTime = 0;  // DOS packed time
  uint16_t fileDate = 0;  // DOS packed date
  uint16_t attribute = 0;
  uint8_t nameLength = 0;
  ShortString<65> name;  // the first 65 name bytes
  uint16_t crc = 0;

  // Set by the reader of every level; level-0 reading leaves them alone.
  uint8_t headerLevel = 0;
  uint8_t osId = 0;  // the system that made the member; 0 when the header names none
  MemberKind kind = MemberKind::file;
  bool cutShort = false;     // the data reaches past the end of the file
  // Of a member cut short: the data bytes the file lacks. Its data ends at the
  // end of the file, or where the next whole header stands.
  int64_t dataMissing = 0;
  int64_t unpackedSize = 0;  // originalSize in full (it may pass 32 bits)
  int64_t dataLength = 0;    // packed bytes as the header gives them
  ShortString<65> linkTarget;  // of a symbolic link, with "/" separators
  // The last part of the path (a directory entry's own name), whole up to its
  // last 255 characters, so that a filespec sees its extension however long
  // the path is.
  ShortString<255> fileName;
};

// The header of the member being handled.
extern MemberHeader memberHeader;
// The open archive: opened and closed by each pass over it, read only here.
extern int16_t archiveHandle;

// ---- Member headers -----------------------------------------------------------

enum class HeaderSizeKind : uint8_t {
  end,      // end of the file, or a 0 size byte: no more members, nothing to say
  invalid,  // the caller writes "Invalid file Header" and reads no further
  present,  // a header follows
};

// Reads the size byte at the current position into headerSize and classifies it:
// 0 or the end of the file gives end, 1 to 21 invalid, 22 to 255 present. A
// damaged archive never sends a walk backwards or round in a loop: a header whose
// packedSize is negative, a size byte that does not stand beyond the previous one
// read (a walk starts at position 0), and any size byte after a member that had to
// be skipped backwards, also give invalid. The archive is left at the byte
// after the size byte. A failed read keeps the previous size byte.
HeaderSizeKind readHeaderSize();

// Reads the header whose size byte stands just before the position, and leaves
// the archive at the member's first data byte with packedRemaining = packedSize.
// Fields that a header cut short by the end of the file lacks keep the previous
// header's values. Reading the same position again restores the same state.
void readMemberHeader(int64_t position);

// ---- Header levels 0 to 3 -------------------------------------------------------

// Off: level-0 reading as above. On (lzhcat always, the viewer when asked for):
// members of every header level. In names, the directory and the file name are
// joined with "\", control characters read as "?", and directory entries end
// with "\"; a link's name is the link alone. Unix times are given as local DOS
// date and time; originalSize and packedSize are cut to 2147483647 when the full
// sizes pass it.
extern bool allHeaderLevels;

// readHeaderSize and readMemberHeader for every level. The size byte is the
// header's first byte. Where the walk stands on no header that reads whole
// (level 0 to 3, checksum or CRC right, header and data inside the file), the
// rest of the file is searched for the next one, and the walk goes on from
// there: after a program's own bytes (a self-extracting archive), or past a
// damaged place, whose size is then bytesPassedOver. Invalid when none is
// found; the end when only 1Ah or 0 bytes are left (a transfer's padding), or
// when the call ended or the caller stopped the walk during the search. A
// search from where one went before in the same open archive takes what that
// one found: reading a header again, or walking again, reads the file once.
HeaderSizeKind readAnyLevelHeader();
// Run every megabyte of such a search (once where an earlier search of a
// megabyte or more is taken): the viewer's look at the call (its time,
// carrier, Ctrl-C), which the search cannot make itself. None by default (lzhcat).
extern void (*headerSearchLook)();
// Bytes of damage the last readAnyLevelHeader passed over to reach its header;
// 0 when it stood on it, or when what came before was a program's.
extern int64_t bytesPassedOver;
void enterAnyLevelMember(int64_t headerStart);

// Whether reading every level would take the header that starts at headerStart
// as one of level 1 to 3, or find a header after it (for level-0 reading to say
// what it missed). The
// archive's position and the walk's state are left as they were.
bool newerLevelHeaderAt(int64_t headerStart);

// CRC-16 as LZH members carry it (polynomial 0xA001 bit-reversed, start 0).
uint16_t crc16(uint16_t crc, const uint8_t* bytes, size_t count);

// ---- Member data stream --------------------------------------------------------

// Room for the largest piece a fetch may ask for.
constexpr int memberBufferSize = 16384;
extern uint8_t memberBuffer[memberBufferSize];
extern int16_t bufferIndex;
// Fetched bytes not yet delivered.
extern int16_t bufferedCount;
// What a fetch asks for: 512, as the viewer reads; a program that only unpacks
// may ask for up to memberBufferSize, and so for fewer reads.
extern int16_t memberFetchSize;
// Packed bytes of the member not yet fetched; it moves in steps of memberFetchSize.
extern int64_t packedRemaining;
// The member's data is used up or the member was ended; set until beginMemberData.
extern bool memberEnded;

// Before the first byte of a member is taken.
void beginMemberData();

// Fetches the next piece of the member (memberFetchSize bytes, or what is left). A fetch
// that reads nothing (the file ends inside the data) or fails ends the member as
// if its data were used up. False when no byte came.
bool fetchMemberData();

// The member's next packed byte; when there is none, memberEnded is set and the
// byte is left as it was.
inline void getMemberByte(uint8_t& byte) {
  if (bufferedCount == 0 && !fetchMemberData()) return;
  byte = memberBuffer[bufferIndex];
  ++bufferIndex;
  --bufferedCount;
}

// Positions the archive just past the member's data, whatever has been fetched,
// and marks the member ended. Never seeks backwards.
void endMember();

// Where the current member's data stream stands before its first byte is
// taken, to read it again from there (after a look at its first bytes).
struct MemberMark {
  int64_t position = 0;
  int64_t remaining = 0;
};
MemberMark markMember();
void returnToMember(const MemberMark& mark);

// ---- Mac OS members --------------------------------------------------------------

// The length of a MacBinary header, which a Mac OS member's bytes may start with.
constexpr int macBinaryHeaderSize = 128;
// A member in memberHeader that a Mac packed and that may hold a MacBinary file.
bool mayHoldMacBinary();
// Whether the member's first macBinaryHeaderSize unpacked bytes are a MacBinary
// header whose forks fill the member's memberSize bytes exactly; then the data
// fork's length, which follows the header.
bool macBinaryDataFork(const uint8_t* first, int64_t memberSize, int64_t& dataForkLength);

// ---- Member names --------------------------------------------------------------

// The name as shown and matched: names that start with a drive or at the root
// ("/" or "\") keep only their file name (8 characters) and extension (".", 3);
// other names stay as they are. At most 50 characters. Control codes read as "?"
// (makeNameSafe), here as in every name shown.
ShortString<50> normalizeName(std::string_view source);
// An archive's host path as the filespec question names it: its file name (what
// follows the last "/") whole, whether the path is absolute or relative; a path
// that ends in "/" whole. Control codes read as "?".
PathText normalizeArchiveName(std::string_view source);

// True when the name matches the filespec ("?" one character, "*" a run; "*.*"
// everything). The filespec is passed upper-cased and never empty; the name is
// upper-cased here and taken as its first 12 characters up to the first blank.
bool matchFilespec(std::string_view pattern, std::string_view name);

// True when the filespec selects the member in memberHeader, whose name is shown
// as shownName (upper case): at level 0 as matchFilespec. A member read at
// levels 1 to 3 is also selected when the filespec matches its file name whole,
// blanks and all ("*." a name without a dot), since a path cut for the listing
// would hide the name's end.
bool memberMatches(std::string_view pattern, std::string_view shownName);

// The recursive step of matchFilespec over its module-level texts, positions
// counted from 1.
bool matchFrom(int16_t patternPosition, int16_t namePosition);
