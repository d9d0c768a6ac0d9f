#pragma once
// Decoding a member of a test archive into memory, through the member stream and
// the decoder's loop, with a sink that keeps the window as the viewer's filter does.
#include <vector>

#include "archive/archive.h"
#include "display/display.h"
#include "display/lh1_decoder.h"

struct CollectSink {
  std::vector<uint8_t>* out;
  void literal(uint8_t byte) {
    historyRing[uint32_t(ringPosition) & 4095] = byte;
    ringPosition = int32_t(uint32_t(ringPosition) + 1);
    out->push_back(byte);
  }
  void match(uint32_t start, int length) {
    for (int k = 0; k < length; ++k) literal(historyRing[(start + uint32_t(k)) & 4095]);
  }
};

// The header was just read: the member's bytes as the decoder (or the store) gives them.
inline std::vector<uint8_t> unpackCurrentMember() {
  std::vector<uint8_t> out;
  beginMemberData();
  bitBuffer = 0;
  bitCount = 0;
  if (std::string_view(memberHeader.method, 5) == "-lh1-") {
    CollectSink sink{&out};
    lh1::decodeMember(sink);
  } else {
    for (;;) {
      uint8_t byte = 0;
      getMemberByte(byte);
      if (memberEnded) break;
      out.push_back(byte);
    }
  }
  return out;
}
