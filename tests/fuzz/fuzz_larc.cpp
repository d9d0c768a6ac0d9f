// Fuzz target: raw packed bytes as one -lzs- or -lz5- member, first through the
// bare decoding loop with a sink that checks what it is handed, then through
// lzhcat's output (the decoder's runs), which must give the same bytes, then
// through the viewer (decoder and text filter) onto the in-memory screen.
//
// Input: originalSize (4 bytes, little-endian; the low 20 bits are taken), one
// byte of choices (bit 0: -lzs- or -lz5-; bits 2-4: a page length of 1 to 7
// lines, or 0 for no pauses), then the packed bytes.
#include <vector>

#include "decode/larc_decoder.h"
#include "tests/fuzz/member_fuzzing.h"
#include "tools/lzhcat_output.h"

namespace {

struct CheckingSink {
  int windowSize;
  int longest;
  std::vector<uint8_t> bytes;
  void literal(uint8_t byte) { bytes.push_back(byte); }
  void span(const uint8_t* from, int count) {
    if (count < 1 || count > longest) fail("span length");
    if (from < larc::window + windowSize || from + count > larc::window + larc::bufferSize) fail("span outside the buffer");
    bytes.insert(bytes.end(), from, from + count);
  }
};

std::vector<uint8_t> written;

bool keep(const uint8_t* bytes, size_t count) {
  written.insert(written.end(), bytes, bytes + count);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // Copies of 17 or 18 bytes from two: kept to 1 MiB so that a run stays short.
  int64_t originalSize = int64_t((uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                  uint32_t(data[3]) << 24) & 0xFFFFF);
  bool lzs = (data[4] & 1) == 0;
  const char* method = lzs ? "-lzs-" : "-lz5-";
  int pause = (data[4] >> 2) & 7;
  openPackedMember(method, data + 5, size - 5, originalSize);

  larc::Method m{};
  if (!larc::methodFor(method, m)) std::abort();
  startMember();
  CheckingSink sink{lzs ? larc::lzsWindowSize : larc::lz5WindowSize, lzs ? larc::lzsLongest : larc::lz5Longest, {}};
  larc::Outcome outcome = larc::decodeMember(m, originalSize, sink);
  if (int64_t(sink.bytes.size()) > originalSize) fail("overrun");
  if (outcome == larc::Outcome::complete && int64_t(sink.bytes.size()) != originalSize) fail("complete but short");
  if (outcome == larc::Outcome::cutShort && int64_t(sink.bytes.size()) >= originalSize) fail("cut short but whole");
  if (outcome != larc::Outcome::complete && outcome != larc::Outcome::cutShort) fail("outcome");
  if (packedRemaining < 0) fail("read past the data");

  written.clear();
  lzhcat::writeOutput = keep;
  lzhcat::startMember(originalSize);
  startMember();
  lzhcat::RunSink runs;
  if (larc::decodeMember(m, originalSize, runs) != outcome) fail("outcome in runs");
  lzhcat::flushOutput();
  if (written != sink.bytes) fail("bytes in runs");

  // The viewer over the same bytes, with a "More:" answered Enter.
  allMethods = true;
  viewPackedMember(pause);
  allMethods = false;
  return 0;
}
