// The caller's UTF-8 out of an archive's code page, as the host line's filter
// makes it for every byte a UTF-8 caller receives: code page 437 text (the
// classic case) and Shift_JIS kanji. Per 512-byte chunk, as the filter takes them.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/code_pages.h"

namespace {
std::vector<uint8_t> textOf(bool kanji) {
  std::vector<uint8_t> text(1 << 20);
  for (size_t i = 0; i < text.size(); ++i) {
    if (kanji) text[i] = i % 2 == 0 ? 0x93 : 0xFA;
    else text[i] = i % 61 == 60 ? '\n' : i % 17 == 0 ? 0xC9 : uint8_t('a' + i % 26);
  }
  return text;
}

uint8_t out[512 * 4 + 8];

void convertByPage(benchmark::State& state) {
  bool kanji = state.range(0) != 0;
  std::vector<uint8_t> text = textOf(kanji);
  TextPage page = kanji ? TextPage::shiftJis : TextPage::cp437;
  pagePrepare(page);
  for (auto _ : state) {
    PageOutput pending;
    for (size_t at = 0; at < text.size(); at += 512)
      benchmark::DoNotOptimize(utf8FromPage(pending, page, text.data() + at, 512, out, int(sizeof out)).made);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
}  // namespace

BENCHMARK(convertByPage)->Arg(0)->Arg(1)->ArgNames({"shift_jis"});
BENCHMARK_MAIN();
