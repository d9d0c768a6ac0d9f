#pragma once
// What the decoder fuzz targets share: the packed bytes as one member of an
// in-memory file, the member stream started on it, and the viewer run over it
// onto the in-memory screen with every "More:" answered.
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
#include "files/files.h"
#include "platform/keyboard.h"
#include "platform/memory/memory.h"
#include "platform/video.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// A fresh call, memberHeader with the method and the sizes, and the archive
// open on a file that holds the packed bytes alone.
inline void openPackedMember(const char* method, const uint8_t* packed, size_t packedSize, int64_t originalSize) {
  static int fd = memfd_create("pelto-member", MFD_CLOEXEC);
  if (fd < 0) std::abort();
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
}

inline void startMember() {
  seekFile(archiveHandle, 0, 0);
  packedRemaining = memberHeader.packedSize;
  beginMemberData();
}

// The viewer over the member from its start, with pages of `pause` lines (0: no
// pauses); then the checks that hold for any packed bytes, and the archive closed.
inline void viewPackedMember(int pause) {
  startMember();
  pageLength = pause ? int16_t(pause) : int16_t(32767);
  linesAllowed = 32767;
  memoryIdleSetHook([] {
    if (!keyboardKeyWaiting()) memoryKeyboardPushText("\r");
  });
  viewMember();
  memoryIdleSetHook(nullptr);
  if (viewLine.size() > 200) fail("line");
  // Bytes of the non-text class never reach the screen.
  for (int row = 0; row < videoRows() - 1; ++row)
    for (int column = 0; column < videoColumns; ++column) {
      uint8_t c = videoCellAt(row, column).character;
      if (c < 32 && c != 8 && c != 9 && c != 10 && c != 13) fail("control on screen");
    }
  closeFile(archiveHandle);
  archiveHandle = -1;
}
