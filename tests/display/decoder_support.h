#pragma once
// Decoding a member of a test archive into memory, through the member stream and
// the decoder's loop.
#include <vector>

#include "archive/archive.h"
#include "decode/larc_decoder.h"
#include "decode/lh1_decoder.h"
#include "decode/lhx_decoder.h"

struct CollectSink {
  std::vector<uint8_t>* out;
  void literal(uint8_t byte) { out->push_back(byte); }
  void span(const uint8_t* bytes, int count) { out->insert(out->end(), bytes, bytes + count); }
};

// The same, handed the bytes in runs.
struct CollectRunSink : CollectSink {
  static constexpr bool takesRuns = true;
};

template <typename Sink>
void decodeCurrentMember(std::vector<uint8_t>& out) {
  Sink sink{&out};
  lhx::Method method{};
  larc::Method larcMethod{};
  std::string_view text(memberHeader.method, 5);
  if (lhx::methodFor(text, method)) {
    lhx::decodeMember(method, memberHeader.originalSize, sink);  // the archives here are of level 0
  } else if (larc::methodFor(text, larcMethod)) {
    larc::decodeMember(larcMethod, memberHeader.originalSize, sink);
  } else {
    lh1::decodeMember(sink);
  }
}

// The header was just read: the member's bytes as the decoder (or the store)
// gives them, to a sink that takes a symbol at a time or, with `inRuns`, runs.
inline std::vector<uint8_t> unpackCurrentMember(bool inRuns = false) {
  std::vector<uint8_t> out;
  beginMemberData();
  std::string_view method(memberHeader.method, 5);
  lhx::Method newer{};
  larc::Method larcMethod{};
  if (method == "-lh1-" || lhx::methodFor(method, newer) || larc::methodFor(method, larcMethod)) {
    if (inRuns) {
      decodeCurrentMember<CollectRunSink>(out);
    } else {
      decodeCurrentMember<CollectSink>(out);
    }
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
