// Member headers of levels 0 to 3. Each header is read whole into one buffer and
// checked before anything of it is used: the sizes only ever move the walk
// forwards, and nothing is read past what the header (or the file) holds.
//
// Levels 0 and 1 start with a size byte and a checksum; level 2 with a 16-bit
// size, level 3 with the word size 4. Levels 1 to 3 carry a chain of extended
// headers: type, data, the size of the next (0 ends the chain).
#include <algorithm>
#include <cstring>
#include <ctime>

#include "archive/archive.h"
#include "files/files.h"
#include "platform/code_pages.h"
#include "util/call_state.h"
#include "util/util.h"

bool allHeaderLevels = false;
int64_t bytesPassedOver = 0;

namespace {

// A level-2 header is at most 65537 bytes; level-1 chains and level-3 headers
// longer than this are taken as damaged.
constexpr int64_t headerCapacity = 65536 + 512;
uint8_t headerBytes[headerCapacity];

constexpr int shortestHeader = 22;
constexpr int64_t largestSize32 = 2147483647;

// The file's position of the last size byte read: a walk moves forwards.
int64_t lastHeaderStart = -1;
bool walkBackwards = false;

struct Parsed {
  int64_t dataStart = 0;
  int64_t available = 0;  // data bytes in the file
};

uint16_t word(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }
uint32_t longWord(const uint8_t* b) {
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
uint64_t quadWord(const uint8_t* b) { return uint64_t(longWord(b)) | (uint64_t(longWord(b + 4)) << 32); }

int64_t fileLength() {
  seekFile(archiveHandle, 0, 2);
  return filePosition();
}

// headerBytes[from, from + count) from the header at `start`.
bool loadBytes(int64_t start, int64_t from, int64_t count) {
  seekFile(archiveHandle, start + from, 0);
  while (count > 0) {
    uint16_t piece = uint16_t(std::min<int64_t>(count, 16384));
    int16_t got = readFile(archiveHandle, headerBytes + from, piece);
    if (got != int16_t(piece)) return false;
    from += piece;
    count -= piece;
  }
  return true;
}

// The parts of a path as the extended headers give them.
struct PathParts {
  const uint8_t* directory = nullptr;
  int64_t directoryLength = 0;
  const uint8_t* name = nullptr;
  int64_t nameLength = 0;
  bool nameFromFixedPart = false;
};

constexpr int pathCapacity = 600;

// A path's bytes and, for each, whether it is a separator or a "|": only a
// character's first byte is one, never a Shift_JIS pair's second (5Ch, 7Ch).
struct JoinedPath {
  char bytes[pathCapacity];
  bool separator[pathCapacity];
  bool bar[pathCapacity];
  int length = 0;
};

// The longest file name kept whole when its directory is too long for the path.
constexpr int keptNameLength = 255;

// Directory and name into `out` with "\" separators, empty parts dropped. A name
// ends at a 0 byte. A path too long to hold loses the end of its directory,
// never its file name (up to keptNameLength), so a file never reads as a folder.
void joinPath(const PathParts& parts, JoinedPath& out) {
  JoinedPath raw;
  int limit = pathCapacity;
  auto put = [&](uint8_t c, bool separator, bool bar) {
    raw.bytes[raw.length] = char(c);
    raw.separator[raw.length] = separator;
    raw.bar[raw.length++] = bar;
  };
  // By character, over the bytes as stored (the directory's FFh separators not
  // yet "\"); a character that would pass the limit ends the part.
  auto putPart = [&](const uint8_t* bytes, int64_t count, bool slashes, bool ffSeparates) {
    for (int64_t i = 0; i < count;) {
      int n = pageCharacterLength(textPage, bytes + i, int(std::min<int64_t>(count - i, 4)));
      if (raw.length + n > limit) return;
      uint8_t b = bytes[i];
      if (n == 1 && ((ffSeparates && b == 0xFF) || (slashes && b == '/') || b == '\\')) put('\\', true, false);
      else
        for (int k = 0; k < n; ++k) put(bytes[i + k], false, n == 1 && b == '|');
      i += n;
    }
  };
  int64_t nameLength = 0;
  while (nameLength < parts.nameLength && parts.name[nameLength] != 0) ++nameLength;
  // Room for the separator and the name.
  limit = pathCapacity - 1 - int(std::min<int64_t>(nameLength, keptNameLength));
  putPart(parts.directory, parts.directoryLength, false, true);
  limit = pathCapacity;
  if (raw.length > 0 && !raw.separator[raw.length - 1] && nameLength > 0) put('\\', true, false);
  putPart(parts.name, nameLength, parts.nameFromFixedPart, false);
  out.length = 0;
  for (int i = 0; i < raw.length; ++i) {
    if (raw.separator[i] && out.length > 0 && out.separator[out.length - 1]) continue;
    out.bytes[out.length] = raw.bytes[i];
    out.separator[out.length] = raw.separator[i];
    out.bar[out.length++] = raw.bar[i];
  }
}

void setText(ShortString<65>& text, const char* chars, const bool* separators, int length, bool slashes) {
  text.clear();
  for (int i = 0; i < length && !text.full(); ++i) {
    uint8_t c = uint8_t(chars[i]);
    if (isControlCode(c)) c = '?';
    if (slashes && separators[i]) c = '/';
    text.append(char(c));
  }
}

void setPath(MemberHeader& h, const PathParts& parts) {
  JoinedPath joined;
  joinPath(parts, joined);
  const char* path = joined.bytes;
  const bool* separator = joined.separator;
  int length = joined.length;
  bool directoryMethod = std::string_view(h.method, 5) == "-lhd-";
  h.kind = MemberKind::file;
  h.linkTarget.clear();
  if (directoryMethod) {
    int bar = 0;
    while (bar < length && !joined.bar[bar]) ++bar;
    if (bar < length) {
      setText(h.linkTarget, path + bar + 1, separator + bar + 1, length - bar - 1, true);
      length = bar;
      while (length > 1 && separator[length - 1]) --length;
      h.kind = MemberKind::link;
    } else {
      h.kind = MemberKind::directory;
    }
  } else if (length > 0 && separator[length - 1] && h.dataLength == 0 && h.unpackedSize == 0) {
    // No file name and nothing in it: a folder as some archivers stored one
    // (LhA on the Amiga). A member that holds data is a file, whatever its
    // name ends with.
    h.kind = MemberKind::directory;
  }
  if (h.kind == MemberKind::directory && length > 0 && !separator[length - 1] && length < pathCapacity) {
    joined.bytes[length] = '\\';
    joined.separator[length++] = true;
  }
  setText(h.name, path, separator, length, false);
  int end = length;
  while (end > 0 && separator[end - 1]) --end;
  int start = end;
  while (start > 0 && !separator[start - 1]) --start;
  if (end - start > h.fileName.capacity()) start = end - h.fileName.capacity();
  h.fileName.clear();
  for (int i = start; i < end; ++i) {
    uint8_t c = uint8_t(path[i]);
    h.fileName.append(char(isControlCode(c) ? '?' : c));
  }
  h.nameLength = uint8_t(std::min(length, 255));
}

void setUnixTime(MemberHeader& h, uint32_t seconds) {
  std::time_t t = std::time_t(seconds);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return;
  // Two digits of the year are shown; any year keeps them.
  int year = ((local->tm_year + 1900 - 1980) % 100 + 100) % 100;
  h.fileDate = uint16_t((year << 9) | ((local->tm_mon + 1) << 5) | local->tm_mday);
  h.fileTime = uint16_t((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
}

struct Facts {
  PathParts path;
  bool headerCrcPresent = false;
  uint16_t headerCrc = 0;
  int64_t headerCrcAt = 0;
  bool sizes64 = false;
  uint64_t packed64 = 0;
  uint64_t original64 = 0;
  bool unixTimePresent = false;
  uint32_t unixTime = 0;
};

void applyExtendedHeader(MemberHeader& h, Facts& facts, int64_t at, int64_t dataLength) {
  const uint8_t* data = headerBytes + at + 1;
  switch (headerBytes[at]) {
    case 0x00:
      if (dataLength >= 2) {
        facts.headerCrcPresent = true;
        facts.headerCrc = word(data);
        facts.headerCrcAt = at + 1;
      }
      break;
    case 0x01:
      facts.path.name = data;
      facts.path.nameLength = dataLength;
      facts.path.nameFromFixedPart = false;
      break;
    case 0x02:
      facts.path.directory = data;
      facts.path.directoryLength = dataLength;
      break;
    case 0x40:
      if (dataLength >= 2) h.attribute = word(data);
      break;
    case 0x42:
      if (dataLength >= 16) {
        facts.sizes64 = true;
        facts.packed64 = quadWord(data);
        facts.original64 = quadWord(data + 8);
      }
      break;
    case 0x54:
      if (dataLength >= 4) {
        facts.unixTimePresent = true;
        facts.unixTime = longWord(data);
      }
      break;
    default:
      break;  // comments, owners, modes, foreign attributes: nothing shown
  }
}

// Walks the chain from `at` with the first size; false when a size is
// impossible. With `load`, each extended header is read from the file first.
bool walkChain(MemberHeader& h, Facts& facts, int64_t start, int64_t& at, uint64_t size, int width, int64_t limit,
               bool load) {
  while (size != 0) {
    if (size < uint64_t(1 + width) || uint64_t(at) + size > uint64_t(limit)) return false;
    if (load && !loadBytes(start, at, int64_t(size))) return false;
    int64_t end = at + int64_t(size);
    applyExtendedHeader(h, facts, at, int64_t(size) - 1 - width);
    size = width == 2 ? word(headerBytes + end - 2) : longWord(headerBytes + end - 4);
    at = end;
  }
  return true;
}

bool headerCrcMatches(const Facts& facts, int64_t length) {
  if (!facts.headerCrcPresent) return true;
  uint8_t saved[2] = {headerBytes[facts.headerCrcAt], headerBytes[facts.headerCrcAt + 1]};
  headerBytes[facts.headerCrcAt] = 0;
  headerBytes[facts.headerCrcAt + 1] = 0;
  uint16_t crc = crc16(0, headerBytes, size_t(length));
  headerBytes[facts.headerCrcAt] = saved[0];
  headerBytes[facts.headerCrcAt + 1] = saved[1];
  return crc == facts.headerCrc;
}

int64_t findHeader(int64_t from, int64_t length);
constexpr int64_t scanCancelled = -2;

// How a header is read: by the walk (a member whose data runs past the end of
// the file then ends where the next header that reads whole begins, if one
// does); as a scan weighs a candidate (a level-2 or level-3 header must then
// carry its CRC: no checksum vouches for it); or for its shape alone, checksum
// and CRC not looked at (what a damaged header keeps).
enum class Reading : uint8_t { walk, candidate, shape };

HeaderSizeKind parseHeader(int64_t start, MemberHeader& h, Parsed& parsed, Reading reading) {
  int64_t length = fileLength();
  int64_t left = length - start;
  if (left <= 0) return HeaderSizeKind::end;
  if (!loadBytes(start, 0, std::min<int64_t>(left, shortestHeader))) return HeaderSizeKind::invalid;
  const uint8_t* b = headerBytes;
  if (b[0] == 0) return HeaderSizeKind::end;
  if (left < shortestHeader) return HeaderSizeKind::invalid;
  int level = b[20];
  if (level > 3) return HeaderSizeKind::invalid;

  h = MemberHeader{};
  std::memcpy(h.method, b + 2, 5);
  h.headerLevel = uint8_t(level);
  uint64_t packed = longWord(b + 7);
  uint64_t original = longWord(b + 11);
  Facts facts;
  int64_t dataStart = 0;
  uint64_t dataLength = 0;

  if (level <= 1) {
    int headerSize = b[0];
    if (headerSize + 2 > left || !loadBytes(start, shortestHeader, headerSize + 2 - shortestHeader)) {
      return HeaderSizeKind::invalid;
    }
    uint8_t sum = 0;
    for (int i = 2; i < headerSize + 2; ++i) sum = uint8_t(sum + b[i]);
    if (sum != b[1] && reading != Reading::shape) return HeaderSizeKind::invalid;
    int n = b[21];
    if (headerSize < (level == 0 ? 22 : 25) + n) return HeaderSizeKind::invalid;
    h.headerSize = uint8_t(headerSize);
    h.headerChecksum = b[1];
    h.fileTime = word(b + 15);
    h.fileDate = word(b + 17);
    h.attribute = b[19];
    h.crc = word(b + 22 + n);
    facts.path.name = b + 22;
    facts.path.nameLength = n;
    facts.path.nameFromFixedPart = true;
    if (level == 0) {
      int area = headerSize - 22 - n;
      const uint8_t* a = b + 24 + n;
      if (area >= 1) h.osId = a[0];
      if (area >= 12 && a[0] == 'U') {
        facts.unixTimePresent = true;
        facts.unixTime = longWord(a + 2);
      }
      dataStart = headerSize + 2;
      dataLength = packed;
    } else {
      h.osId = b[24 + n];
      int64_t chainStart = headerSize + 2;
      int64_t at = chainStart;
      if (!walkChain(h, facts, start, at, word(b + headerSize), 2, std::min(left, headerCapacity), true)) {
        return HeaderSizeKind::invalid;
      }
      uint64_t extended = uint64_t(at - chainStart);
      if (extended > packed) return HeaderSizeKind::invalid;
      if (!headerCrcMatches(facts, at) && reading != Reading::shape) return HeaderSizeKind::invalid;
      dataStart = at;
      dataLength = packed - extended;
    }
  } else {
    int width = level == 2 ? 2 : 4;
    int fixedPart = level == 2 ? 26 : 32;
    if (left < fixedPart || !loadBytes(start, shortestHeader, fixedPart - shortestHeader)) {
      return HeaderSizeKind::invalid;
    }
    h.osId = b[23];
    h.crc = word(b + 21);
    facts.unixTimePresent = true;
    facts.unixTime = longWord(b + 15);
    h.attribute = b[19];
    int64_t total = 0;
    int64_t chainStart = 0;
    uint64_t first = 0;
    if (level == 2) {
      total = word(b);
      // OS-9/68k writers store the size 2 short.
      if (h.osId == 'K') total += 2;
      if (total < 26) return HeaderSizeKind::invalid;
      chainStart = 26;
    } else {
      if (word(b) != 4) return HeaderSizeKind::invalid;
      total = longWord(b + 24);
      if (total < 32) return HeaderSizeKind::invalid;
      chainStart = 32;
    }
    if (total > left || total > headerCapacity || !loadBytes(start, 0, total)) return HeaderSizeKind::invalid;
    first = level == 2 ? word(b + 24) : longWord(b + 28);
    int64_t at = chainStart;
    if (!walkChain(h, facts, start, at, first, width, total, false)) return HeaderSizeKind::invalid;
    if (!headerCrcMatches(facts, total) && reading != Reading::shape) return HeaderSizeKind::invalid;
    if (reading != Reading::walk && !facts.headerCrcPresent) return HeaderSizeKind::invalid;
    dataStart = total;
    dataLength = packed;
  }

  if (facts.sizes64) {
    dataLength = facts.packed64;
    original = facts.original64;
  }
  if (facts.unixTimePresent) setUnixTime(h, facts.unixTime);

  // Sizes beyond what 63 bits hold are past any file anyway.
  const uint64_t largest = uint64_t(INT64_MAX) / 2;
  dataLength = std::min(dataLength, largest);
  original = std::min(original, largest);
  h.unpackedSize = int64_t(original);
  h.dataLength = int64_t(dataLength);
  setPath(h, facts.path);
  h.originalSize = int32_t(std::min<uint64_t>(original, largestSize32));
  h.packedSize = int32_t(std::min<uint64_t>(dataLength, largestSize32));
  parsed.dataStart = start + dataStart;
  int64_t inFile = length - parsed.dataStart;
  h.cutShort = int64_t(dataLength) > inFile;
  parsed.available = h.cutShort ? inFile : int64_t(dataLength);
  if (h.cutShort && reading == Reading::walk) {
    // Most often the size is what is damaged, and the members that follow are
    // still there.
    int64_t next = findHeader(parsed.dataStart, length);
    if (next >= 0) parsed.available = next - parsed.dataStart;
  }
  if (h.cutShort) h.dataMissing = int64_t(dataLength) - parsed.available;
  return HeaderSizeKind::present;
}

// A method's name: "-", three lower-case letters or digits, "-".
bool methodLike(const uint8_t* b) {
  auto letter = [](uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return b[0] == '-' && b[4] == '-' && letter(b[1]) && letter(b[2]) && letter(b[3]);
}

// What one read may give (its count is 16 bits, signed).
constexpr int scanPiece = 16384;
// The first place the last scan passed that reads as a header, data inside the
// file, but for its checksum or CRC: a damaged one; -1 if none.
int64_t damagedHeaderPassed = -1;
uint8_t scanBytes[scanPiece];
}  // namespace

void (*headerSearchLook)() = nullptr;

namespace {
// Between two looks at whether the walk is still wanted.
constexpr int64_t scanBytesBetweenLooks = 1 << 20;

bool stopped() { return callEnded || pageLineCount >= pageStopLevel; }

// The first position in [from, length) where a header starts that reads whole
// (level 0 to 3, checksum or CRC right, header and data inside the file); -1
// when there is none, scanCancelled when the call ended or the caller stopped
// the walk meanwhile. Whatever the bytes before it hold: a program's own
// messages may name a method.
int64_t searchFile(int64_t from, int64_t length, bool& looked) {
  int64_t sinceLook = 0;
  looked = false;
  damagedHeaderPassed = -1;
  for (int64_t base = from; length - base >= shortestHeader;) {
    if (sinceLook >= scanBytesBetweenLooks) {
      sinceLook = 0;
      looked = true;
      if (headerSearchLook) headerSearchLook();
      if (stopped()) return scanCancelled;
    }
    int piece = int(std::min<int64_t>(scanPiece, length - base));
    seekFile(archiveHandle, base, 0);
    if (readFile(archiveHandle, scanBytes, uint16_t(piece)) != piece) return -1;
    // Candidates whose first 22 bytes lie in this piece; the next piece starts
    // at the first one left.
    int candidates = piece - shortestHeader + 1;
    for (int at = 0; at < candidates;) {
      const void* dash = std::memchr(scanBytes + at + 2, '-', size_t(candidates - at));
      if (dash == nullptr) break;
      at = int(static_cast<const uint8_t*>(dash) - scanBytes) - 2;
      const uint8_t* b = scanBytes + at;
      if (methodLike(b + 2) && b[20] <= 3) {
        MemberHeader h;
        Parsed parsed;
        if (parseHeader(base + at, h, parsed, Reading::candidate) == HeaderSizeKind::present && !h.cutShort) {
          return base + at;
        }
        if (damagedHeaderPassed < 0 && parseHeader(base + at, h, parsed, Reading::shape) == HeaderSizeKind::present &&
            !h.cutShort) {
          damagedHeaderPassed = base + at;
        }
      }
      ++at;
    }
    base += candidates;
    sinceLook += candidates;
  }
  return -1;
}

// The last searches: a walk reads the same header again (to enter its member,
// after a look at its text, in a second pass over the archive), and each time
// a member cut short or a damaged place would be searched to the end of the
// file. Good while no file was opened or closed and no call failed since.
struct Search {
  int64_t from = -1;
  int64_t length = 0;
  int16_t handle = -1;
  uint32_t changes = 0;
  int64_t found = -1;
  int64_t damagedHeaderPassed = -1;
  bool looked = false;  // the search looked at the call on its way
};
constexpr int searchesKept = 8;
Search searches[searchesKept];
int nextSearch = 0;

int64_t findHeader(int64_t from, int64_t length) {
  uint32_t changes = fileChanges();
  for (const Search& kept : searches) {
    if (kept.from != from || kept.length != length || kept.handle != archiveHandle || kept.changes != changes) continue;
    // A search that was long enough to look at the call would see it stopped now.
    if (kept.looked) {
      if (headerSearchLook) headerSearchLook();
      if (stopped()) return scanCancelled;
    }
    damagedHeaderPassed = kept.damagedHeaderPassed;
    return kept.found;
  }
  bool looked = false;
  int64_t found = searchFile(from, length, looked);
  if (found != scanCancelled && fileChanges() == changes) {
    searches[nextSearch] = {from, length, archiveHandle, changes, found, damagedHeaderPassed, looked};
    nextSearch = (nextSearch + 1) % searchesKept;
  }
  return found;
}

// Nothing but 1Ah or 0 bytes from `from` to the end: what a transfer pads a
// file with (XMODEM to 128 bytes).
bool paddingOnly(int64_t from, int64_t length) {
  for (int64_t at = from; at < length;) {
    int piece = int(std::min<int64_t>(scanPiece, length - at));
    seekFile(archiveHandle, at, 0);
    if (readFile(archiveHandle, scanBytes, uint16_t(piece)) != piece) return false;
    for (int i = 0; i < piece; ++i)
      if (scanBytes[i] != 0x1A && scanBytes[i] != 0) return false;
    at += piece;
  }
  return true;
}

}  // namespace

uint16_t crc16(uint16_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

HeaderSizeKind readAnyLevelHeader() {
  seekFile(archiveHandle, 0, 1);
  int64_t start = filePosition();
  if (start == 0) {
    walkBackwards = false;
  } else if (start <= lastHeaderStart) {
    walkBackwards = true;
  }
  lastHeaderStart = start;
  bytesPassedOver = 0;
  MemberHeader h;
  Parsed parsed;
  HeaderSizeKind kind = parseHeader(start, h, parsed, Reading::walk);
  if (kind == HeaderSizeKind::present && walkBackwards) kind = HeaderSizeKind::invalid;
  if (kind == HeaderSizeKind::invalid && !walkBackwards) {
    int64_t length = fileLength();
    // A program's own bytes before the first header (a self-extracting
    // archive) are no damage; a first header that names a method but does not
    // read whole is, and so is a damaged header between the program and the
    // first whole one.
    bool program = false;
    if (start == 0 && length >= 7 && loadBytes(0, 0, 7)) program = !methodLike(headerBytes + 2);
    int64_t found = -1;
    if (paddingOnly(start, length)) kind = HeaderSizeKind::end;
    else found = findHeader(start + 1, length);
    if (found == scanCancelled) kind = HeaderSizeKind::end;
    if (found >= 0 && parseHeader(found, h, parsed, Reading::walk) == HeaderSizeKind::present) {
      kind = HeaderSizeKind::present;
      if (!program) bytesPassedOver = found - start;
      else if (damagedHeaderPassed >= 0) bytesPassedOver = found - damagedHeaderPassed;
      start = found;
      lastHeaderStart = found;
    }
  }
  if (kind == HeaderSizeKind::present) memberHeader = h;
  // As at level 0: the archive stands after the first byte.
  seekFile(archiveHandle, start + 1, 0);
  return kind;
}

void enterAnyLevelMember(int64_t headerStart) {
  Parsed parsed;
  MemberHeader h;
  if (parseHeader(headerStart, h, parsed, Reading::walk) != HeaderSizeKind::present) {
    packedRemaining = 0;
    return;
  }
  memberHeader = h;
  seekFile(archiveHandle, parsed.dataStart, 0);
  packedRemaining = parsed.available;
}

bool newerLevelHeaderAt(int64_t headerStart) {
  seekFile(archiveHandle, 0, 1);
  int64_t position = filePosition();
  MemberHeader h;
  Parsed parsed;
  bool taken = parseHeader(headerStart, h, parsed, Reading::walk) == HeaderSizeKind::present && h.headerLevel >= 1;
  // Or a header further on: after a program's bytes, or past damage.
  if (!taken) taken = findHeader(headerStart + 1, fileLength()) >= 0;
  seekFile(archiveHandle, position, 0);
  return taken;
}
