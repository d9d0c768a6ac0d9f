// The decoders on long members: -lh1- on the 2.3 MB member of big-lh1.lzh and
// the corpus's long text, -lh5- and -lh7- on the corpus's long texts: bytes of
// output a second, through the member stream (512-byte reads of the archive, as
// the viewer makes them) and the decoding loop, with a sink that keeps a
// checksum.
#include <benchmark/benchmark.h>

#include <string>

#include "archive/archive.h"
#include "decode/lhx_decoder.h"
#include "decode/lh1_decoder.h"
#include "files/files.h"
#include "platform/dos_files.h"
#include "platform/memory/memory.h"
#include "platform/process.h"

namespace {

struct SumSink {
  uint32_t sum = 0;
  void literal(uint8_t byte) { sum = sum * 31 + byte; }
  void span(const uint8_t* bytes, int count) {
    for (int k = 0; k < count; ++k) literal(bytes[k]);
  }
};

bool openFirstMember(const std::string& path, int64_t& headerPosition) {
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
  lhx::Method method{};
  bool newer = false;
  platformStartMemory();
  allHeaderLevels = true;
  int64_t headerPosition = 0;
  if (!openFirstMember(path, headerPosition)) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  newer = lhx::methodFor(std::string_view(memberHeader.method, 5), method);
  for (auto _ : state) {
    readMemberHeader(headerPosition);
    beginMemberData();
    SumSink sink;
    if (newer) {
      lhx::decodeMember(method, memberHeader.unpackedSize, sink);
    } else {
      lh1::decodeMember(sink);
    }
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

void BM_DecodeCorpusLh5(benchmark::State& state) {
  decodeArchive(state, std::string(PELTO_CORPUS_NEWER) + "/lha213_lh5_long.lzh");
}
BENCHMARK(BM_DecodeCorpusLh5)->Unit(benchmark::kMillisecond);

void BM_DecodeCorpusLh7(benchmark::State& state) {
  decodeArchive(state, std::string(PELTO_CORPUS_NEWER) + "/lha_unix114i_lh7_long.lzh");
}
BENCHMARK(BM_DecodeCorpusLh7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
