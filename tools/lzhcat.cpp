// lzhcat [-m N] ARCHIVE [FILESPEC...]: writes the unpacked bytes of the archive's
// members (all of them, those whose shown names match a filespec, or with -m the
// Nth member alone, counted from 1) to standard output, through the viewer's own
// member stream and decoders. Headers of every level are read, and every method
// from -lh0- to -lh7- unpacked, and LArc's -lzs-, -lz5- and -lz4- and PMarc's
// -pm0-. It is the cross-check against independent extractors and the subject
// of the benchmark.
//
// A Mac OS member that holds a MacBinary file gives its data fork alone; its CRC
// is that of the whole file. Directory entries and links give nothing.
//
// Unknown methods and damaged members (data that ends early, a CRC that differs,
// an impossible size) give a line on standard error; the next member follows and
// the exit status is 1. So does a damaged place that the walk passed over to
// the next header, and a member whose data runs past the end; a program before the first header (a self-extracting
// archive) is no damage, and 1Ah or 0 bytes to the end are the archive's end. The platform runs with its in-memory screen, so the file
// layer's error report never mixes with the data: its lines are copied to
// standard error at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "console/console.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "platform/memory/memory.h"
#include "platform/process.h"
#include "platform/video.h"
#include "tools/lzhcat_output.h"
#include "util/util.h"

namespace {

using namespace lzhcat;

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
  if (memberHeader.kind != MemberKind::file) return true;
  bool stored = method == "-lh0-" || larc::storedMethod(method);
  lhx::Method lhxMethod{};
  bool lhx = lhx::methodFor(method, lhxMethod);
  larc::Method larcMethod{};
  bool larc = larc::methodFor(method, larcMethod);
  if (!stored && !lhx && !larc && method != "-lh1-") {
    complain(archive, shownName, "unknown compression method");
    return false;
  }
  int64_t size = memberHeader.unpackedSize;
  startMember(size);
  beginMemberData();
  bool damagedData = false;
  if (stored) {
    copyStored();
  } else if (lhx) {
    RunSink sink;
    damagedData = lhx::decodeMember(lhxMethod, size, sink) == lhx::Outcome::damaged;
    sink.finish();
  } else if (larc) {
    // Data that ends early is all that can be wrong with it: the size check says so.
    RunSink sink;
    larc::decodeMember(larcMethod, size, sink);
    sink.finish();
  } else {
    RunSink sink;
    lh1::decodeMember(sink);
    sink.finish();
  }
  flushOutput();
  if (damagedData) {
    complain(archive, shownName, "damaged packed data");
    return false;
  }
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
    if (!filespec.empty() && memberMatches(filespec, shownName)) return true;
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
  long onlyMember = 0;
  if (argc >= 3 && std::strcmp(argv[1], "-m") == 0) {
    char* end = nullptr;
    onlyMember = std::strtol(argv[2], &end, 10);
    if (*end != 0 || onlyMember < 1) onlyMember = -1;
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || onlyMember < 0) {
    std::fprintf(stderr, "usage: lzhcat [-m N] ARCHIVE [FILESPEC...]\n");
    return 2;
  }
  allHeaderLevels = true;
  platformStartMemory();
  screenInit();
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // the output buffer above is the only one
  memberFetchSize = memberBufferSize;  // nothing here waits on a piece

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
  long memberNumber = 0;
  seekFile(archiveHandle, 0, 0);
  for (;;) {
    HeaderSizeKind kind = readHeaderSize();
    if (kind == HeaderSizeKind::end) break;
    if (kind == HeaderSizeKind::invalid) {
      std::fprintf(stderr, "lzhcat: %s: Invalid file Header\n", argv[1]);
      damaged = true;
      break;
    }
    if (bytesPassedOver > 0) {
      std::fprintf(stderr, "lzhcat: %s: damaged: %lld bytes passed over\n", argv[1], (long long)bytesPassedOver);
      damaged = true;
    }
    seekFile(archiveHandle, 0, 1);
    int64_t headerPosition = filePosition();
    readMemberHeader(headerPosition);
    ShortString<64> shownName(normalizeName(memberHeader.name));
    upperCase(shownName);
    ++memberNumber;
    if (memberHeader.dataMissing > 0) {
      // Whatever its own bytes give: the archive is not whole.
      std::fprintf(stderr, "lzhcat: %s: %.*s: damaged: %lld bytes of its data missing\n", argv[1],
                   int(shownName.length), shownName.chars, (long long)memberHeader.dataMissing);
      damaged = true;
    }
    bool wanted = onlyMember == 0 ? anyMatch(argc - 2, argv + 2, shownName) : memberNumber == onlyMember;
    if (wanted) {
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
