// Fuzz target: raw packed bytes as one -lh4- to -lh7- member, first through the
// bare decoding loop with a sink that checks what it is handed, then through the
// viewer (decoder and text filter) onto the in-memory screen.
//
// Input: originalSize (4 bytes, little-endian), one byte of choices (bits 0-1:
// the method -lh4- to -lh7-; bits 2-4: a page length of 1 to 7 lines, or 0 for
// no pauses), then the packed bytes.
#include "decode/lhx_decoder.h"
#include "tests/fuzz/member_fuzzing.h"

namespace {

struct CheckingSink {
  int windowSize;
  int64_t handed = 0;
  void literal(uint8_t) { ++handed; }
  void span(const uint8_t* bytes, int count) {
    if (count < 1 || count > 256) fail("span length");
    if (bytes < lhx::window + windowSize || bytes + count > lhx::window + lhx::bufferSize) fail("span outside the buffer");
    handed += count;
  }
};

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
  openPackedMember(method, data + 5, size - 5, originalSize);

  lhx::Method m{};
  if (!lhx::methodFor(method, m)) std::abort();
  startMember();
  CheckingSink sink{m.windowSize};
  lhx::Outcome outcome = lhx::decodeMember(m, originalSize, sink);
  if (sink.handed > int64_t(originalSize)) fail("overrun");
  if (outcome == lhx::Outcome::complete && sink.handed != int64_t(originalSize)) fail("complete but short");
  if (outcome == lhx::Outcome::stopped) fail("stopped with nothing to stop it");
  if (packedRemaining < 0) fail("read past the data");

  // The viewer over the same bytes, with a "More:" answered Enter.
  allMethods = true;
  viewPackedMember(pause);
  allMethods = false;
  return 0;
}
