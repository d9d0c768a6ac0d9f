// Fuzz target: raw packed bytes as one member, through lzhcat's output (the
// decoders' runs, its 64 KiB buffer and flushes, the CRC, the cut at the
// member's size, a MacBinary data fork), against the same decoder with a plain
// sink, which takes a symbol at a time (for -lh1-, out of its ring).
//
// Input: originalSize (4 bytes, little-endian; the low 20 bits are taken), one
// byte of choices (bits 0-2: -lh1-, -lh4- to -lh7-, counted modulo 5; bit 3: a
// Mac OS member, whose bytes may be a MacBinary file), then the packed bytes.
#include <vector>

#include "tests/fuzz/member_fuzzing.h"
#include "tools/lzhcat_output.h"

namespace {

struct PlainSink {
  std::vector<uint8_t> bytes;
  void literal(uint8_t byte) { bytes.push_back(byte); }
  void span(const uint8_t* from, int count) { bytes.insert(bytes.end(), from, from + count); }
};

std::vector<uint8_t> written;

bool keep(const uint8_t* bytes, size_t count) {
  written.insert(written.end(), bytes, bytes + count);
  return true;
}

uint16_t crcByteByByte(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) crc = uint16_t((crc >> 8) ^ lzhcat::crcTables.entries[0][(crc ^ byte) & 0xFF]);
  return crc;
}

template <typename Sink>
void decode(bool lh1, const lhx::Method& method, int64_t size, Sink& sink) {
  startMember();
  if (lh1) {
    lh1::decodeMember(sink);
  } else {
    lhx::decodeMember(method, size, sink);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // Single-symbol codes take no bits, so a few bytes can give any size: kept to
  // 1 MiB so that a run stays short.
  int64_t originalSize = int64_t((uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                  uint32_t(data[3]) << 24) & 0xFFFFF);
  const char* methods[5] = {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-"};
  int choice = (data[4] & 7) % 5;
  bool lh1 = choice == 0;
  openPackedMember(methods[choice], data + 5, size - 5, originalSize);
  if (data[4] & 8) {
    memberHeader.osId = 'm';
    memberHeader.headerLevel = 1;
  }
  lhx::Method method{};
  if (!lh1 && !lhx::methodFor(methods[choice], method)) std::abort();

  PlainSink plain;
  decode(lh1, method, originalSize, plain);
  // The -lh1- decoder's last match may run past the size.
  if (int64_t(plain.bytes.size()) > originalSize) plain.bytes.resize(size_t(originalSize));

  written.clear();
  lzhcat::writeOutput = keep;
  lzhcat::startMember(originalSize);
  lzhcat::RunSink sink;
  decode(lh1, method, originalSize, sink);
  lzhcat::flushOutput();

  if (lzhcat::outputWritten != int64_t(plain.bytes.size())) fail("count");
  if (lzhcat::outputCrc != crcByteByByte(plain.bytes)) fail("crc");
  size_t from = size_t(std::min<int64_t>(lzhcat::writeFrom, int64_t(plain.bytes.size())));
  size_t to = size_t(std::min<int64_t>(lzhcat::writeTo, int64_t(plain.bytes.size())));
  if (from > to || written.size() != to - from || !std::equal(written.begin(), written.end(), plain.bytes.begin() + from))
    fail("bytes written");
  closeFile(archiveHandle);
  archiveHandle = -1;
  return 0;
}
