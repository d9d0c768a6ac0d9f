// Fuzz target: raw packed bytes as one -lh4- to -lh7- member, first through the
// bare decoding loop with a sink that checks what it is handed, then through the
// viewer (decoder and text filter) onto the fake screen.
//
// Input: originalSize (4 bytes, little-endian), one byte of choices (bits 0-1:
// the method -lh4- to -lh7-; bits 2-4: a page length of 1 to 7 lines, or 0 for
// no pauses), then the packed bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "display/display.h"
#include "display/lhx_decoder.h"
#include "files/files.h"
#include "platform/keyboard.h"
#include "platform/memory/memory.h"
#include "platform/video.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

struct CheckingSink {
  int windowSize;
  int64_t handed = 0;
  void literal(uint8_t) { ++handed; }
  void span(const uint8_t* bytes, int count) {
    if (count < 1 || count > 256) fail("span length");
    if (bytes < lhx::window || bytes + count > lhx::window + windowSize) fail("span outside the window");
    handed += count;
  }
};

int memoryFile() {
  static int fd = memfd_create("pelto-member", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

void answerEveryPause() {
  if (!keyboardKeyWaiting()) memoryKeyboardPushText("\r");
}

void startMember(int32_t packedSize) {
  seekFile(archiveHandle, 0, 0);
  packedRemaining = packedSize;
  beginMemberData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t originalSize = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
  // Single-symbol codes take no bits, so a few bytes can give any size: kept to
  // 1 MiB so that a run stays short.
  originalSize &= 0xFFFFF;
  const char* methods[4] = {"-lh4-", "-lh5-", "-lh6-", "-lh7-"};
  const char* method = methods[data[4] & 3];
  int pause = (data[4] >> 2) & 7;
  const uint8_t* packed = data + 5;
  size_t packedSize = size - 5;

  int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, packed, packedSize, 0) != ssize_t(packedSize)) std::abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  startFakeCall();
  memberHeader = MemberHeader{};
  std::memcpy(memberHeader.method, method, 5);
  memberHeader.packedSize = int32_t(packedSize);
  memberHeader.originalSize = int32_t(originalSize);
  memberHeader.unpackedSize = originalSize;
  archiveHandle = openFile(path, 0);
  if (archiveHandle < 0) std::abort();

  lhx::Method m{};
  if (!lhx::methodFor(method, m)) std::abort();
  startMember(int32_t(packedSize));
  CheckingSink sink{m.windowSize};
  lhx::Outcome outcome = lhx::decodeMember(m, originalSize, sink);
  if (sink.handed > int64_t(originalSize)) fail("overrun");
  if (outcome == lhx::Outcome::complete && sink.handed != int64_t(originalSize)) fail("complete but short");
  if (outcome == lhx::Outcome::stopped) fail("stopped with nothing to stop it");
  if (packedRemaining < 0) fail("read past the data");

  // The viewer over the same bytes, with a "More:" answered Enter.
  startMember(int32_t(packedSize));
  allMethods = true;
  pageLength = pause ? int16_t(pause) : int16_t(32767);
  linesAllowed = 32767;
  memoryIdleSetHook(answerEveryPause);
  viewMember();
  memoryIdleSetHook(nullptr);
  allMethods = false;
  if (viewLine.size() > 200) fail("line");
  for (int row = 0; row < videoRows() - 1; ++row)
    for (int column = 0; column < videoColumns; ++column) {
      uint8_t c = videoCellAt(row, column).character;
      if (c < 32 && c != 8 && c != 9 && c != 10 && c != 13) fail("control on screen");
    }
  closeFile(archiveHandle);
  archiveHandle = -1;
  return 0;
}
