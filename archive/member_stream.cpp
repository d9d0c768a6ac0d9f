// Member headers and the member data stream over the open archive. The archive
// position is always the member's data start plus (packedSize - packedRemaining),
// which is what lets endMember land after the data without knowing what the
// reader took.
#include <cstring>

#include "archive/archive.h"
#include "files/files.h"

MemberHeader memberHeader;
int16_t archiveHandle = -1;

uint8_t memberBuffer[memberBufferSize];
int16_t bufferIndex = 0;
int16_t bufferedCount = 0;
int16_t memberFetchSize = 512;
int64_t packedRemaining = 0;
bool memberEnded = false;

namespace {

constexpr int fixedHeaderBytes = 21;  // checksum to nameLength
constexpr int peekBytes = 11;         // size byte to packedSize

// A walk must move forwards: each size byte it reads stands beyond the previous
// one. Set when it did not, or when a member asked to be skipped backwards; the
// next size byte then reads as invalid. A walk starts at position 0.
bool walkDamaged = false;
int64_t lastSizePosition = -1;

uint16_t word(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }
int32_t longWord(const uint8_t* bytes) {
  return int32_t(uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                 (uint32_t(bytes[3]) << 24));
}

}  // namespace

HeaderSizeKind readHeaderSize() {
  if (allHeaderLevels) return readAnyLevelHeader();
  seekFile(archiveHandle, 0, 1);
  int64_t position = filePosition();
  if (position == 0) {
    walkDamaged = false;
  } else if (position <= lastSizePosition) {
    walkDamaged = true;
  }
  lastSizePosition = position;
  // The size byte and the fields up to packedSize in one read, so that a header
  // with a negative packed size is refused before anything is listed.
  uint8_t bytes[peekBytes];
  int16_t count = readFile(archiveHandle, bytes, peekBytes);
  if (count > 1) seekFile(archiveHandle, -int32_t(count - 1), 1);
  if (count == 0) return HeaderSizeKind::end;
  if (count > 0) memberHeader.headerSize = bytes[0];
  uint8_t size = memberHeader.headerSize;
  if (size == 0) return HeaderSizeKind::end;
  if (size < 22) return HeaderSizeKind::invalid;
  if (walkDamaged) return HeaderSizeKind::invalid;
  if (count == peekBytes && longWord(bytes + 7) < 0) return HeaderSizeKind::invalid;
  return HeaderSizeKind::present;
}

void readMemberHeader(int64_t position) {
  if (allHeaderLevels) {
    enterAnyLevelMember(position - 1);
    return;
  }
  seekFile(archiveHandle, position, 0);
  uint8_t fixed[fixedHeaderBytes];
  int16_t count = readFile(archiveHandle, fixed, fixedHeaderBytes);
  if (count < 0) count = 0;
  MemberHeader& h = memberHeader;
  if (count >= 1) h.headerChecksum = fixed[0];
  if (count >= 6) std::memcpy(h.method, fixed + 1, 5);
  if (count >= 10) h.packedSize = longWord(fixed + 6);
  if (count >= 14) h.originalSize = longWord(fixed + 10);
  if (count >= 16) h.fileTime = word(fixed + 14);
  if (count >= 18) h.fileDate = word(fixed + 16);
  if (count >= 20) h.attribute = word(fixed + 18);
  if (count >= 21) {
    h.nameLength = fixed[20];
    uint8_t name[255];
    int16_t nameCount = h.nameLength == 0 ? 0 : readFile(archiveHandle, name, h.nameLength);
    if (nameCount == h.nameLength) {
      h.name.assign(std::string_view(reinterpret_cast<const char*>(name), nameCount));
      uint8_t crc[2];
      if (readFile(archiveHandle, crc, 2) == 2) h.crc = word(crc);
    }
    // The extra bytes of an extended header are not member data.
    int64_t dataStart = position + 1 + h.headerSize;
    if (h.headerSize > 22 + h.nameLength) seekFile(archiveHandle, dataStart, 0);
  }
  packedRemaining = h.packedSize;
}

void beginMemberData() {
  bufferedCount = 0;
  memberEnded = false;
}

bool fetchMemberData() {
  if (packedRemaining <= 0) {
    memberEnded = true;
    return false;
  }
  uint16_t want = packedRemaining < memberFetchSize ? uint16_t(packedRemaining) : uint16_t(memberFetchSize);
  int16_t count = readFile(archiveHandle, memberBuffer, want);
  if (count <= 0) {
    // Nothing to deliver: the file ends inside the data, or the read failed and
    // was reported. Taken as the end of the data, so that no later byte request
    // reads (and reports) again.
    packedRemaining = 0;
    memberEnded = true;
    return false;
  }
  bufferedCount = count;
  bufferIndex = 0;
  packedRemaining -= count;
  return true;
}

void endMember() {
  if (packedRemaining > 0) {
    seekFile(archiveHandle, packedRemaining, 1);
  } else if (packedRemaining < 0) {
    walkDamaged = true;
  }
  memberEnded = true;
  packedRemaining = 0;
  bufferedCount = 0;
}

MemberMark markMember() {
  seekFile(archiveHandle, 0, 1);
  return MemberMark{filePosition(), packedRemaining};
}

void returnToMember(const MemberMark& mark) {
  seekFile(archiveHandle, mark.position, 0);
  packedRemaining = mark.remaining;
  bufferedCount = 0;
  memberEnded = false;
}

bool mayHoldMacBinary() {
  return memberHeader.osId == 'm' && memberHeader.headerLevel >= 1 &&
         memberHeader.unpackedSize >= macBinaryHeaderSize && memberHeader.kind == MemberKind::file;
}

bool macBinaryDataFork(const uint8_t* b, int64_t memberSize, int64_t& dataForkLength) {
  if (b[0] != 0 || b[1] < 1 || b[1] > 63 || b[74] != 0 || b[82] != 0) return false;
  auto bigEndian = [](const uint8_t* at) {
    return int64_t((uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]));
  };
  auto padded = [](int64_t n) { return (n + 127) / 128 * 128; };
  int64_t dataFork = bigEndian(b + 83);
  int64_t resourceFork = bigEndian(b + 87);
  if (macBinaryHeaderSize + padded(dataFork) + padded(resourceFork) != memberSize) return false;
  dataForkLength = dataFork;
  return true;
}
