// The -lh1- decoder on the 2.3 MB member of big-lh1.lzh: bytes of output a
// second, through the member stream (512-byte reads of the archive) and the
// decoding loop, with a sink that keeps the history window and a checksum.
#include <benchmark/benchmark.h>

#include <string>

#include "archive/archive.h"
#include "display/display.h"
#include "display/lh1_decoder.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "platform/memory/memory.h"
#include "platform/process.h"

namespace {

struct WindowSink {
  uint32_t sum = 0;
  void literal(uint8_t byte) {
    historyRing[uint32_t(ringPosition) & (historySize - 1)] = byte;
    ringPosition = int32_t(uint32_t(ringPosition) + 1);
    sum = sum * 31 + byte;
  }
  void match(uint32_t start, int length) {
    for (int k = 0; k < length; ++k) literal(historyRing[(start + uint32_t(k)) & (historySize - 1)]);
  }
};

bool openFirstMember(const std::string& path, int32_t& headerPosition) {
  DosReply opened = dosOpen(path.c_str(), 0);
  if (opened.failed) return false;
  archiveHandle = int16_t(opened.result);
  seekFile(archiveHandle, 0, 0);
  if (readHeaderSize() != HeaderSizeKind::present) return false;
  seekFile(archiveHandle, 0, 1);
  headerPosition = filePosition();
  readMemberHeader(headerPosition);
  return true;
}

void decodeArchive(benchmark::State& state, const std::string& path) {
  platformStartMemory();
  int32_t headerPosition = 0;
  if (!openFirstMember(path, headerPosition)) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  for (auto _ : state) {
    readMemberHeader(headerPosition);
    beginMemberData();
    bitBuffer = 0;
    bitCount = 0;
    WindowSink sink;
    lh1::decodeMember(sink);
    benchmark::DoNotOptimize(sink.sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * memberHeader.originalSize);
  closeFile(archiveHandle);
  archiveHandle = -1;
}

void BM_DecodeBigLh1(benchmark::State& state) { decodeArchive(state, std::string(PELTO_FIXTURES) + "/big-lh1.lzh"); }
BENCHMARK(BM_DecodeBigLh1)->Unit(benchmark::kMillisecond);

void BM_DecodeCorpusLong(benchmark::State& state) {
  decodeArchive(state, std::string(PELTO_CORPUS) + "/lharc113_long.lzh");
}
BENCHMARK(BM_DecodeCorpusLong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
