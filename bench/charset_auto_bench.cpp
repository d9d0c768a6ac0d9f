// LZHCHARSET=auto: first, how often it shows each class of the charset corpus
// (tests/tools/charset_corpus.py, built with the tests) in its own page, as a
// table; then the time it takes before the first question, that is the choice
// itself before the listing, on archives of 300 members: -lh1- Japanese texts
// (the most it unpacks), cp437 texts, and binaries that do not vote.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "caller/caller.h"
#include "console/console.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/memory/memory.h"
#include "tests/archive/test_archive.h"
#include "tests/display/lh1_encoder.h"
#include "tests/robustness/charset_corpus.h"
#include "util/call_state.h"
#include "viewer/viewer.h"

namespace {

// Resets the shared call state that the choice runs in. The flags are set last, after
// resetCallState, so that the reset cannot undo them.
void startCall() {
  platformStartMemory();
  resetCallState();
  screenInit();
  comPort = 0;
  startCallerIo();
  allHeaderLevels = allMethods = true;  // LZHMETHODS=all, whose default is auto
  archivePageAutomatic = true;
}

// Passes the archive through the global archiveHandle, since archiveTextPage takes no argument.
// Opening and closing happen in each call, so the timed loop includes both. A file that does not
// open gives cp437, the same value as a real choice of that page.
TextPage chosenPage(const std::string& path) {
  archiveHandle = openFile(path, 0);
  if (archiveHandle < 0) return TextPage::cp437;
  TextPage page = archiveTextPage();
  closeFile(archiveHandle);
  archiveHandle = -1;
  return page;
}

void printAccuracy() {
  std::string folder = charsetCorpusFolder();
  std::vector<CorpusArchive> archives = readCharsetCorpus(folder);
  // An empty corpus is no failure: the table is left out and main goes on to the timings.
  if (archives.empty()) {
    std::printf("charset corpus: none in %s (no manual pages installed)\n", folder.c_str());
    return;
  }
  startCall();
  CorpusTally tally;
  for (const CorpusArchive& a : archives) tally.add(a, chosenPage(folder + "/" + a.file));
  std::printf("LZHCHARSET=auto over %s: archives shown in their own page, and the pages chosen\n%s\n",
              folder.c_str(), tally.table().c_str());
}

// `kind` indexes the two lines, so only 0 and 1 are valid; archiveOf300 handles 2 before it calls
// here.
std::string textOf(int kind, int size) {
  // The literals are split after some escapes because a hex escape takes every hex digit that
  // follows: "\x82e" would read as one number.
  static const char* const lines[] = {
      // "日本語のテキストです。書庫の中の説明書。"
      "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7\x81\x42"
      "\x8f\x91\x8c\xc9\x82\xcc\x92\x86\x82\xcc\x90\xe0\x96\xbe\x8f\x91\x81\x42\r\n",
      "Une id\x82" "e d\x82sir\x82" "e, pr\x88te \x85 \x88tre \x82" "crite. Gr\x81\xe1" "e aus K\x94ln.\r\n",
  };
  std::string text;
  while (int(text.size()) < size) text += lines[kind];
  // Cuts the last repeat to the exact size. The Japanese line is 42 bytes, so 16384 takes 391
  // copies (16422 bytes) and keeps 4 bytes of the last, two whole characters.
  text.resize(size_t(size));
  return text;
}

std::string archiveOf300(int kind) {
  std::vector<TestMember> members;
  for (int i = 0; i < 300; ++i) {
    std::string name = "M" + std::to_string(i) + ".TXT";
    if (kind == 2) {
      std::vector<uint8_t> data(8192);
      // Computed, not random, so each run meets the same bytes: k = 0 gives 0, k = 1 gives BBh.
      for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t((k * 2654435761u) >> 13);
      members.push_back({.name = name, .data = data});
      continue;
    }
    std::string text = textOf(kind, 16384);
    std::vector<Lh1Code> codes;
    // One literal code per byte and no matches. The cast keeps bytes from 80h up from turning
    // negative where char is signed.
    for (char c : text) codes.push_back(literalCode(uint8_t(c)));
    // CRC left 0: the choice reads none.
    members.push_back(
        {.method = "-lh1-", .name = name, .data = encodeLh1(codes).bytes, .originalSize = int64_t(text.size())});
  }
  std::vector<uint8_t> bytes = archiveBytes(members);
  std::string path = (std::filesystem::temp_directory_path() / ("pelto_bench_auto" + std::to_string(kind) + ".lzh")).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

void BM_AutoBeforeFirstQuestion300Members(benchmark::State& state) {
  int kind = int(state.range(0));
  std::string path = archiveOf300(kind);
  startCall();
  // Binaries cast no vote, so cp437 is expected for them too.
  TextPage expected = kind == 0 ? TextPage::shiftJis : TextPage::cp437;
  TextPage page = TextPage::cp437;
  for (auto _ : state) {
    page = chosenPage(path);
    benchmark::DoNotOptimize(page);
  }
  // Checked after the loop, outside the measured time; it sees the last iteration's choice.
  if (page != expected) state.SkipWithError("auto chose another page than the archive's");
  state.SetLabel(kind == 0 ? "Japanese -lh1-" : kind == 1 ? "cp437 -lh1-" : "binaries, stored");
  std::filesystem::remove(path);
}
BENCHMARK(BM_AutoBeforeFirstQuestion300Members)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The table comes before Initialize, so benchmark arguments such as a filter do not affect it.
int main(int argc, char** argv) {
  printAccuracy();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
