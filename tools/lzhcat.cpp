// lzhcat ARCHIVE [FILESPEC...]: writes the unpacked bytes of the archive's
// members (all of them, or those whose shown names match a filespec) to standard
// output, through the viewer's own member stream and -lh1- decoder. It is the
// cross-check against independent extractors and the subject of the benchmark.
//
// Unknown methods and damaged members (data that ends early, a CRC that differs,
// an impossible size) give a line on standard error; the next member follows and
// the exit status is 1. The platform runs with its in-memory screen, so the file
// layer's error report never mixes with the data: its lines are copied to
// standard error at the end.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "console/console.h"
#include "display/lh1_decoder.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "platform/memory/memory.h"
#include "platform/process.h"
#include "platform/video.h"
#include "util/util.h"

namespace {

constexpr int outputSize = 1 << 16;
uint8_t output[outputSize];
int outputFill = 0;
// Bytes of the member still to be written: a last match may run past its end.
int64_t outputLeft = 0;
int64_t outputWritten = 0;
uint16_t outputCrc = 0;
bool writeFailed = false;

constexpr uint16_t crcPolynomial = 0xA001;  // CRC-16 as LZH headers carry it, bits reflected

// Eight tables, so that the CRC takes eight bytes a step.
struct CrcTables {
  uint16_t entries[8][256];
};

constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ crcPolynomial) : uint16_t(crc >> 1);
    tables.entries[0][i] = crc;
  }
  for (int t = 1; t < 8; ++t) {
    for (int i = 0; i < 256; ++i) {
      uint16_t previous = tables.entries[t - 1][i];
      tables.entries[t][i] = uint16_t((previous >> 8) ^ tables.entries[0][previous & 0xFF]);
    }
  }
  return tables;
}

constexpr CrcTables crcTables = makeCrcTables();

uint16_t updateCrc(uint16_t crc, const uint8_t* bytes, int count) {
  const auto& t = crcTables.entries;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint32_t low = uint32_t(bytes[i] | (bytes[i + 1] << 8)) ^ crc;
    crc = uint16_t(t[7][low & 0xFF] ^ t[6][low >> 8] ^ t[5][bytes[i + 2]] ^ t[4][bytes[i + 3]] ^
                   t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]]);
  }
  for (; i < count; ++i) crc = uint16_t((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

void flushOutput() {
  outputCrc = updateCrc(outputCrc, output, outputFill);
  if (outputFill > 0 && !writeFailed && std::fwrite(output, 1, size_t(outputFill), stdout) != size_t(outputFill)) {
    writeFailed = true;
  }
  outputWritten += outputFill;
  outputFill = 0;
}

inline void putByte(uint8_t byte) {
  if (outputLeft <= 0) return;
  output[outputFill++] = byte;
  --outputLeft;
  if (outputFill == outputSize) flushOutput();
}

// The decoder's sink: raw bytes, up to the member's size (a last match may run
// past it).
struct RawSink {
  void literal(uint8_t byte) { putByte(byte); }
  void span(const uint8_t* bytes, int count) {
    if (outputFill > outputSize - longestMatch) flushOutput();
    int written = outputLeft < count ? int(outputLeft < 0 ? 0 : outputLeft) : count;
    if (written > 0) lh1::copyShort(output + outputFill, bytes, uint32_t(written));
    outputFill += written;
    outputLeft -= written;
  }
};

void startMember(int64_t size) {
  outputFill = 0;
  outputLeft = size;
  outputWritten = 0;
  outputCrc = 0;
}

void copyStored() {
  while (fetchMemberData()) {
    for (int i = 0; i < bufferedCount; ++i) putByte(memberBuffer[bufferIndex + i]);
    bufferedCount = 0;
  }
}

void complain(std::string_view archive, std::string_view member, const char* what) {
  std::fprintf(stderr, "lzhcat: %.*s: %.*s: %s\n", int(archive.size()), archive.data(), int(member.size()),
               member.data(), what);
}

// False when the member is damaged or cannot be unpacked.
bool unpackMember(std::string_view archive, std::string_view shownName) {
  std::string_view method(memberHeader.method, 5);
  bool stored = method == "-lh0-";
  if (!stored && method != "-lh1-") {
    complain(archive, shownName, "unknown compression method");
    return false;
  }
  int64_t size = stored ? memberHeader.packedSize : memberHeader.originalSize;
  if (size < 0 || memberHeader.packedSize < 0) {
    complain(archive, shownName, "impossible size in the header");
    return false;
  }
  startMember(size);
  beginMemberData();
  if (stored) {
    copyStored();
  } else {
    RawSink sink;
    lh1::decodeMember(sink);
  }
  flushOutput();
  if (outputWritten < size) {
    complain(archive, shownName, "data ends early");
    return false;
  }
  if (outputCrc != memberHeader.crc) {
    complain(archive, shownName, "CRC error");
    return false;
  }
  return true;
}

bool anyMatch(int count, char** filespecs, std::string_view shownName) {
  if (count == 0) return true;
  for (int i = 0; i < count; ++i) {
    ShortString<20> filespec = std::string_view(filespecs[i]);
    upperCase(filespec);
    if (!filespec.empty() && matchFilespec(filespec, shownName)) return true;
  }
  return false;
}

// The file layer's report lines, which went to the in-memory screen.
bool copyScreenToStandardError() {
  bool any = false;
  for (int row = 0; row < videoRows(); ++row) {
    char text[videoColumns + 1];
    memoryRowText(row, text);
    int length = videoColumns;
    while (length > 0 && text[length - 1] == ' ') --length;
    if (length == 0) continue;
    std::fprintf(stderr, "lzhcat: %.*s\n", length, text);
    any = true;
  }
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lzhcat ARCHIVE [FILESPEC...]\n");
    return 2;
  }
  platformStartMemory();
  screenInit();
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // the output buffer above is the only one

  std::string_view archive = argv[1];
  // The existence test, as the viewer makes it before an open, also gives the file
  // layer the name that its read and seek reports show. The open itself is made
  // once, without the layer's retries and pauses.
  fileExists(archive);
  DosReply opened = dosOpen(argv[1], 0);
  if (opened.failed) {
    std::fprintf(stderr, "lzhcat: %s: cannot open (DOS error %u)\n", argv[1], unsigned(opened.result));
    return 2;
  }
  archiveHandle = int16_t(opened.result);

  bool damaged = false;
  seekFile(archiveHandle, 0, 0);
  for (;;) {
    HeaderSizeKind kind = readHeaderSize();
    if (kind == HeaderSizeKind::end) break;
    if (kind == HeaderSizeKind::invalid) {
      std::fprintf(stderr, "lzhcat: %s: Invalid file Header\n", argv[1]);
      damaged = true;
      break;
    }
    seekFile(archiveHandle, 0, 1);
    int32_t headerPosition = filePosition();
    readMemberHeader(headerPosition);
    ShortString<64> shownName(normalizeName(memberHeader.name));
    upperCase(shownName);
    if (anyMatch(argc - 2, argv + 2, shownName)) {
      if (!unpackMember(archive, shownName)) damaged = true;
      if (writeFailed) break;
      // As the viewer's walk does: the header again, then past the member's data.
      readMemberHeader(headerPosition);
    }
    endMember();
  }
  closeFile(archiveHandle);
  if (copyScreenToStandardError()) damaged = true;
  if (writeFailed) {
    std::fprintf(stderr, "lzhcat: write error on standard output\n");
    return 2;
  }
  return damaged ? 1 : 0;
}
