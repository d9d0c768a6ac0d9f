// The viewer's -lh1- members: the decoder into the text filter.
#include "decode/lh1_decoder.h"
#include "display/display.h"

namespace {

struct ViewSink {
  void literal(uint8_t byte) { viewByte(byte); }
  void span(const uint8_t* bytes, int count) { viewSpan(bytes, count); }
};

}  // namespace

void decodeLh1Member() {
  ViewSink sink;
  lh1::decodeMember(sink);
}
