// Fuzz target: the bytes as an archive of any header levels. First a bare walk
// with the reader of every level, checking that it only moves forwards, stays in
// the file and gives names fit to show; then a whole call with LZHMETHODS=all
// (the listing pass, then every member viewed) with a caller who answers all.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "files/files.h"
#include "tests/robustness/scripted_session.h"
#include "tests/support/fake_call.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

int memoryFile() {
  static int fd = memfd_create("pelto-archive", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

void bareWalk(const uint8_t* data, size_t size) {
  int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  startFakeCall();
  allHeaderLevels = true;
  archiveHandle = openFile(path, 0);
  if (archiveHandle < 0) std::abort();
  seekFile(archiveHandle, 0, 0);
  int32_t previous = -1;
  bool ended = false;
  // Each member takes at least 22 bytes of the file.
  for (size_t step = 0; step <= size / 22 + 1; ++step) {
    HeaderSizeKind kind = readHeaderSize();
    if (kind != HeaderSizeKind::present) {
      ended = true;
      break;
    }
    seekFile(archiveHandle, 0, 1);
    int64_t position = filePosition();
    if (position <= previous) fail("walk went backwards");
    previous = position;
    readMemberHeader(position);
    const MemberHeader& h = memberHeader;
    seekFile(archiveHandle, 0, 1);
    int64_t dataStart = filePosition();
    if (dataStart < position || dataStart + packedRemaining > int64_t(size)) fail("data outside the file");
    if (packedRemaining < 0 || h.unpackedSize < 0 || h.dataLength < 0) fail("negative size");
    if (h.cutShort != (h.dataLength > int64_t(size) - dataStart)) fail("cut short");
    for (char c : h.name.view())
      if (uint8_t(c) < 32 || c == 127) fail("control character in a name");
    // A directory's name ends with "\\", unless it is empty or cut to the name's capacity.
    if (h.kind == MemberKind::directory && !h.name.empty() && !h.name.full() && h.name.view().back() != '\\') {
      fail("directory name");
    }
    endMember();
  }
  if (!ended) fail("more members than the file has room for");
  closeFile(archiveHandle);
  archiveHandle = -1;
  allHeaderLevels = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bareWalk(data, size);
  setenv("LZHMETHODS", "all", 1);
  SessionOptions options;
  options.options = {"-T1", "-M500"};
  SessionResult r = runSession(std::string_view(reinterpret_cast<const char*>(data), size), options);
  unsetenv("LZHMETHODS");
  if (r.exitCode != 0) fail("exit code");
  if (r.sent.size() < 65536 && !r.sent.ends_with("\r\nPelto:  Pelto v1.2 of 04-22-90\r\n")) fail("no banner");
  return 0;
}
