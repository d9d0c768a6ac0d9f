// Fuzz target: raw packed bytes as one member, first through the bare -lh1-
// decoding loop with a sink that checks what it is handed and the code tree
// after it, then through the viewer (decoder and text filter) onto the in-memory
// screen.
//
// Input: originalSize (4 bytes, little-endian, any value), one byte of choices
// (bit 0: view as stored instead; bits 1-3: a page length of 1 to 8 lines, or 0
// for no pauses), then the packed bytes.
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
#include "display/lh1_decoder.h"
#include "files/files.h"
#include "platform/idle.h"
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

// Every byte handed over stands in the window where the next one should, and a
// span never reaches past the window's end.
struct CheckingSink {
  int64_t handed = 0;
  uint32_t next = ringStartPosition;  // window index of the next byte
  void literal(uint8_t byte) {
    if (historyRing[next] != byte) fail("literal not in the window");
    next = (next + 1) & (historySize - 1);
    ++handed;
  }
  void span(const uint8_t* bytes, int count) {
    if (bytes != historyRing + next || count < 1 || count > 60 || next + uint32_t(count) > uint32_t(historySize))
      fail("span");
    next = (next + uint32_t(count)) & (historySize - 1);
    handed += count;
  }
};

// Ascending weights, each inner node the sum of its children, parents and
// children agreeing, every symbol in exactly one leaf, the grandparents and
// the top levels' table true to the tree.
void checkCodeTree() {
  if (nodeWeight[nodeCount] != 65535) fail("guard");
  for (int n = 0; n + 1 < nodeCount; ++n)
    if (nodeWeight[n] > nodeWeight[n + 1]) fail("order");
  bool seen[symbolCount] = {};
  for (int n = 0; n < nodeCount; ++n) {
    int c = nodeChild[n];
    if (c >= leafMark) {
      int symbol = c - leafMark;
      if (symbol >= symbolCount || seen[symbol] || nodeParent[c] != n) fail("leaf");
      seen[symbol] = true;
    } else {
      if (c + 1 >= nodeCount || c >= n || (c & 1) != 0) fail("child");
      if (nodeParent[c] != n || nodeParent[c + 1] != n) fail("parent");
      if (nodeWeight[n] != uint16_t(nodeWeight[c] + nodeWeight[c + 1])) fail("sum");
    }
  }
  for (int value = 0; value < 1 << topLevels; ++value) {
    int node = rootNode;
    int depth = 0;
    for (; depth < topLevels && nodeChild[node] < leafMark; ++depth)
      node = nodeChild[node] + ((value >> (topLevels - 1 - depth)) & 1);
    if (topNode[value] != node + depth * topNodeBitsUnit) fail("top levels");
  }
  for (int n = 0; n < rootNode; ++n)
    if (nodeGrandparent[n] != nodeParent[nodeParent[n]]) fail("grandparent");
}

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
  int32_t originalSize = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                 uint32_t(data[3]) << 24);
  bool stored = data[4] & 1;
  int pause = (data[4] >> 1) & 7;
  const uint8_t* packed = data + 5;
  size_t packedSize = size - 5;

  int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, packed, packedSize, 0) != ssize_t(packedSize)) std::abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  startFakeCall();
  memberHeader = MemberHeader{};
  std::memcpy(memberHeader.method, stored ? "-lh0-" : "-lh1-", 5);
  memberHeader.packedSize = int32_t(packedSize);
  memberHeader.originalSize = originalSize;
  archiveHandle = openFile(path, 0);
  if (archiveHandle < 0) std::abort();

  // The bare loop: never more than originalSize plus the rest of one match.
  startMember(int32_t(packedSize));
  CheckingSink sink;
  lh1::decodeMember(sink);
  if (packedSize > 0) {
    int64_t most = originalSize > 0 ? int64_t(originalSize) + 59 : 0;
    if (sink.handed > most) fail("overrun");
    checkCodeTree();
  }

  // The viewer over the same bytes, with a "More:" answered Enter.
  startMember(int32_t(packedSize));
  pageLength = pause ? int16_t(pause) : int16_t(32767);
  linesAllowed = 32767;
  memoryIdleSetHook(answerEveryPause);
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
  return 0;
}
