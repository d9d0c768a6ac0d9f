// Fuzz target: the bytes as an archive through a whole call (the listing pass,
// then every member viewed) with a simulated caller who answers every question.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/robustness/scripted_session.h"

namespace {
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SessionOptions options;
  options.options = {"-T1", "-M500"};
  SessionResult r = runSession(std::string_view(reinterpret_cast<const char*>(data), size), options);
  // Whatever the archive, the run ends of itself with its banner and exit code 0.
  if (r.exitCode != 0) fail("exit code");
  if (r.sent.size() < 65536 && !r.sent.ends_with("\r\nPelto:  Pelto v1.2 of 04-22-90\r\n")) fail("no banner");
  return 0;
}
