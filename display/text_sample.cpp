// The first bytes of a member's text, for choosing an archive's code page: the
// member's own reading (stored, or through its decoder) into a buffer instead of
// the text filter, ended once the buffer is full.
#include <cstring>

#include "archive/archive.h"
#include "decode/larc_decoder.h"
#include "decode/lh1_decoder.h"
#include "decode/lhx_decoder.h"
#include "display/display.h"

namespace {
struct SampleSink {
  uint8_t* out;
  int capacity;
  int count = 0;
  void literal(uint8_t byte) { span(&byte, 1); }
  void span(const uint8_t* bytes, int n) {
    int room = capacity - count;
    int take = n < room ? n : room;
    if (take > 0) std::memcpy(out + count, bytes, size_t(take));
    count += take;
    if (count == capacity && !memberEnded) endMember();
  }
};
}  // namespace

int sampleMemberText(uint8_t* out, int capacity) {
  if (capacity <= 0 || memberHeader.kind != MemberKind::file) return 0;
  beginMemberData();
  SampleSink sink{out, capacity};
  std::string_view method(memberHeader.method, sizeof memberHeader.method);
  lhx::Method newerMethod{};
  larc::Method larcMethod{};
  if (method == "-lh0-" || (allMethods && larc::storedMethod(method))) {
    while (!memberEnded && sink.count < capacity) {
      uint8_t byte = 0;
      getMemberByte(byte);
      if (memberEnded) break;
      sink.out[sink.count++] = byte;
    }
  } else if (method == "-lh1-") {
    lh1::decodeMember(sink);
  } else if (allMethods && lhx::methodFor(method, newerMethod)) {
    lhx::decodeMember(newerMethod, memberHeader.unpackedSize, sink);
  } else if (allMethods && larc::methodFor(method, larcMethod)) {
    larc::decodeMember(larcMethod, memberHeader.unpackedSize, sink);
  }
  endMember();
  return sink.count;
}
