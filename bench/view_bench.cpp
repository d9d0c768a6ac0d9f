// The viewer's whole path for a member on the in-memory platform, local only:
// the member stream, the decoder and the text filter (viewByte, viewSpan), the
// lines drawn on the memory screen. Bytes of member a second, for the first
// 32767 lines of the 2.3 MB text of big-lh1.lzh (the most a run shows), and for members of carriage returns, which the
// filter drops and so show the cost per byte alone: 256 MiB from a few packed
// bytes of -lh5- (its matches pass byte by byte) and 4 MiB stored.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "caller/caller.h"
#include "console/console.h"
#include "decode/lh1_decoder.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/memory/memory.h"
#include "util/call_state.h"

namespace {

std::vector<uint8_t> levelZero(const char* method, const std::vector<uint8_t>& data, uint32_t original) {
  std::vector<uint8_t> body(method, method + 5);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(uint8_t(v >> (8 * i)));
  };
  put32(uint32_t(data.size()));
  put32(original);
  for (uint8_t b : {0x96, 0x64, 0x96, 0x14, 0x20, 0x00, 0x05}) body.push_back(b);
  for (char c : std::string("CR.TXT")) body.push_back(uint8_t(c));
  body.push_back(0);
  body.push_back(0);
  uint8_t sum = 0;
  for (uint8_t b : body) sum = uint8_t(sum + b);
  std::vector<uint8_t> out(2 + body.size() + data.size() + 1, 0);
  out[0] = uint8_t(body.size());
  out[1] = sum;
  std::copy(body.begin(), body.end(), out.begin() + 2);
  std::copy(data.begin(), data.end(), out.begin() + 2 + std::ptrdiff_t(body.size()));
  return out;
}

// -lh5- blocks whose three codes hold one symbol each: a carriage return, then
// `blocks` blocks of 65536 matches of 256 bytes of the byte before.
std::vector<uint8_t> carriageReturnsLh5(int blocks, uint32_t& original) {
  std::string bits;
  auto put = [&](uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits += char('0' + ((value >> i) & 1));
  };
  auto block = [&](uint32_t count, int literal) {
    put(count & 0xFFFF, 16);
    put(0, 5), put(0, 5), put(0, 9), put(uint32_t(literal), 9), put(0, 4), put(0, 4);
  };
  block(1, '\r');
  for (int i = 0; i < blocks; ++i) block(0, 509);
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  original = 1 + uint32_t(blocks) * 65536u * 256u;
  return out;
}

std::string writeArchive(const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

void viewFirstMember(benchmark::State& state, const std::string& path) {
  platformStartMemory();
  resetCallState();
  screenInit();
  comPort = 0;
  startCallerIo();
  allHeaderLevels = allMethods = true;  // LZHMETHODS=all
  archiveHandle = openFile(path, 0);
  if (archiveHandle < 0) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  seekFile(archiveHandle, 0, 0);
  if (readHeaderSize() != HeaderSizeKind::present) {
    state.SkipWithError(("no member in " + path).c_str());
    return;
  }
  seekFile(archiveHandle, 0, 1);
  int64_t position = filePosition();
  readMemberHeader(position);
  bool lh1 = std::string_view(memberHeader.method, 5) == "-lh1-";
  int64_t bytes = 0;
  for (auto _ : state) {
    readMemberHeader(position);
    // As many lines as a run may show: more than half of big-lh1.lzh's.
    linesAllowed = 32767;
    callEnded = false;
    pageLineCount = pageNonStopLevel;
    pageLength = 30000;  // no pause in 32767 lines from the non-stop level
    viewMember();
    bytes += lh1 ? ringPosition - ringStartPosition : memberHeader.unpackedSize;
  }
  state.SetBytesProcessed(bytes);
  closeFile(archiveHandle);
  archiveHandle = -1;
  allHeaderLevels = allMethods = false;
}

void BM_ViewBigLh1(benchmark::State& state) { viewFirstMember(state, std::string(PELTO_FIXTURES) + "/big-lh1.lzh"); }
BENCHMARK(BM_ViewBigLh1)->Unit(benchmark::kMillisecond);

void BM_ViewCarriageReturnsLh5(benchmark::State& state) {
  uint32_t original = 0;
  std::vector<uint8_t> packed = carriageReturnsLh5(16, original);
  std::string path = writeArchive("pelto_bench_cr5.lzh", levelZero("-lh5-", packed, original));
  viewFirstMember(state, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ViewCarriageReturnsLh5)->Unit(benchmark::kMillisecond);

void BM_ViewCarriageReturnsStored(benchmark::State& state) {
  std::vector<uint8_t> data(4 << 20, '\r');
  std::string path = writeArchive("pelto_bench_cr0.lzh", levelZero("-lh0-", data, uint32_t(data.size())));
  viewFirstMember(state, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ViewCarriageReturnsStored)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
