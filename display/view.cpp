// Viewing one member, and the text filter that every byte of it passes through.
// The filter stops a member only by ending it in the member stream, which the
// reading loops notice through memberEnded.
#include <array>
#include <cstring>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "decode/lhx_decoder.h"
#include "util/call_state.h"

ShortString<200> viewLine;
int16_t nonTextCount = 0;

namespace {

enum ByteClass : uint8_t { textByte, lineEnd, ignoredByte, endOfText, nonTextByte };

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int value = 0; value < 256; ++value) {
    classes[value] = value >= 32 || value == 8 || value == 9 ? textByte : nonTextByte;
  }
  classes[10] = lineEnd;
  classes[13] = ignoredByte;
  classes[26] = endOfText;
  return classes;
}

constexpr std::array<uint8_t, 256> byteClasses = makeByteClasses();

constexpr int lineCapacity = 200;
constexpr int16_t nonTextTolerance = 50;
// Below this many unfetched packed bytes the member is never refused.
constexpr int32_t refusalMargin = 10;

// The filter ended this member (end of text, not text, page stop, call ended):
// the text gathered after that point is never shown.
bool viewStopped = false;

void stopMember() {
  endMember();
  viewStopped = true;
}

// Once the call has ended nothing more of the member is shown, not even the rest
// of a match that the decoder is still copying.
bool holdingText() {
  return pageLineCount.load(std::memory_order_relaxed) >= pageHoldLevel || callEnded.load(std::memory_order_relaxed);
}

void endOfLine() {
  if (callEnded) {
    stopMember();
    return;
  }
  if (!holdingText()) {
    flushViewLine();
    newLine();
    --linesAllowed;
    if (linesAllowed < 1 && !callEnded) {
      newLine();
      writeLine("You've seen enough.  Please download this file if you want to see more.");
      callEnded = true;
    }
  }
  if (pageCheck() || callEnded) stopMember();
}

void viewStored() {
  while (!memberEnded && !callEnded) {
    uint8_t byte = 0;
    getMemberByte(byte);
    if (memberEnded) break;
    viewByte(byte);
  }
}

}  // namespace

void flushViewLine() {
  writeText(viewLine.view());
  viewLine.clear();
}

void rejectNonText() {
  newLine();
  writeLine("This is not a text file!");
  stopMember();
}

void viewByte(int16_t value) {
  uint8_t byte = uint8_t(value);
  switch (byteClasses[byte]) {
    case textByte:
      if (viewLine.length >= lineCapacity) {
        flushViewLine();
        if (packedRemaining > refusalMargin) rejectNonText();
      }
      if (!holdingText()) viewLine.chars[viewLine.length++] = char(byte);
      return;
    case lineEnd:
      endOfLine();
      return;
    case ignoredByte:
      return;
    case endOfText:
      flushViewLine();
      stopMember();
      return;
    default:
      if (nonTextCount < nonTextTolerance) {
        ++nonTextCount;
      } else if (packedRemaining > refusalMargin) {
        rejectNonText();
      }
      return;
  }
}

void viewSpan(const uint8_t* bytes, int count) {
  for (int i = 0; i < count;) {
    // A run of text that the line has room for goes in as one copy, as byte by
    // byte it would.
    if (byteClasses[bytes[i]] == textByte && viewLine.length < lineCapacity && !holdingText()) {
      int limit = count - i < lineCapacity - viewLine.length ? count : i + lineCapacity - viewLine.length;
      int end = i + 1;
      while (end < limit && byteClasses[bytes[end]] == textByte) ++end;
      std::memcpy(viewLine.chars + viewLine.length, bytes + i, size_t(end - i));
      viewLine.length = uint16_t(viewLine.length + (end - i));
      i = end;
    } else {
      viewByte(bytes[i++]);
    }
  }
}

void viewMember() {
  newLine();
  nonTextCount = 0;
  beginMemberData();
  viewLine.clear();
  viewStopped = false;

  std::string_view method(memberHeader.method, sizeof memberHeader.method);
  bool known = true;
  lhx::Method newerMethod{};
  if (allMethods && memberHeader.kind != MemberKind::file) {
    known = false;
    viewDirectoryEntry();
  } else if (method == "-lh0-") {
    viewStored();
  } else if (method == "-lh1-") {
    decodeLh1Member();
  } else if (allMethods && lhx::methodFor(method, newerMethod)) {
    known = viewLhxMember(newerMethod);
  } else {
    known = false;
    writeLine("Unknown compression method.");
  }
  // A last line without a line feed, when the data ended of itself.
  if (known && !viewStopped && !callEnded && !viewLine.empty()) endOfLine();

  if (!pageCheck()) newLine();
  pageLineCount = 1;
}
