// The viewer's -lh4- to -lh7-, -lzs- and -lz5- members: the decoders into the
// text filter.
#include "caller/caller.h"
#include "decode/larc_decoder.h"
#include "decode/lhx_decoder.h"
#include "display/display.h"

bool allMethods = false;

namespace {

struct ViewSink {
  void literal(uint8_t byte) { viewByte(byte); }
  // As byte by byte through the filter, which may end the member inside the
  // span.
  void span(const uint8_t* bytes, int count) { viewSpan(bytes, count); }
};

// After the decoder's loop: damaged data says so, unless the filter had ended the member.
bool endDecodedMember(lhx::Outcome outcome) {
  if (outcome != lhx::Outcome::damaged && outcome != lhx::Outcome::cutShort) return true;
  if (memberEnded || callEnded) return false;
  viewLine.clear();
  newLine();
  writeLine("The packed data is damaged: the rest of this member cannot be shown.");
  endMember();
  return false;
}

}  // namespace

lhx::Outcome decodeLhxMember(const lhx::Method& method, int64_t originalSize) {
  ViewSink sink;
  return lhx::decodeMember(method, originalSize, sink);
}

bool viewLhxMember(const lhx::Method& method) {
  return endDecodedMember(decodeLhxMember(method, memberHeader.unpackedSize));
}

bool viewLarcMember(larc::Method method) {
  ViewSink sink;
  return endDecodedMember(larc::decodeMember(method, memberHeader.unpackedSize, sink));
}

void viewDirectoryEntry() {
  if (memberHeader.kind == MemberKind::directory) {
    writeLine("This is a directory: it holds no text.");
    return;
  }
  ShortString<255> line("This is a link to ");
  line.append(memberHeader.linkTarget.view());
  line.append(": it holds no text.");
  writeLine(line);
}
