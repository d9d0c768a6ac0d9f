#pragma once
// Decoding a member of a test archive into memory, through the member stream and
// the decoder's loop.
#include <vector>

#include "archive/archive.h"
#include "decode/lh1_decoder.h"

struct CollectSink {
  std::vector<uint8_t>* out;
  void literal(uint8_t byte) { out->push_back(byte); }
  void span(const uint8_t* bytes, int count) { out->insert(out->end(), bytes, bytes + count); }
};

// The header was just read: the member's bytes as the decoder (or the store) gives them.
inline std::vector<uint8_t> unpackCurrentMember() {
  std::vector<uint8_t> out;
  beginMemberData();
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
