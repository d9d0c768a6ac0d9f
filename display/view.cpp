// Viewing one member, and the text filter that every byte of it passes through.
// The filter stops a member only by ending it in the member stream, which the
// reading loops notice through memberEnded.
#include <algorithm>
#include <array>
#include <cstring>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "decode/larc_decoder.h"
#include "decode/lhx_decoder.h"
#include "platform/code_pages.h"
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
// Below this many unfetched packed bytes non-text bytes never refuse the member.
// A line too long for a text refuses it wherever it stands: a few packed bytes at
// the end can hold a line of gigabytes.
constexpr int32_t refusalMargin = 10;

// Member bytes between two looks at the call (time, carrier, keys). A member
// may show nothing for long (carriage returns, text held back after a Ctrl-K),
// and its lines are where the call is looked at otherwise; this is a fraction of
// a millisecond of the quickest decoding, and a look costs about a microsecond.
constexpr int32_t bytesBetweenLooks = 1 << 16;
// A decoded literal counts as this many: a symbol may cost a whole block of
// tables (a -lh5- block of one literal takes some 1.5 us), and no more than
// 4096 of them pass between two looks.
constexpr int32_t literalWeight = 16;
int32_t bytesToLook = bytesBetweenLooks;
int16_t linesAtLastLook = 0;

// The filter ended this member (end of text, not text, page stop, call ended):
// the text gathered after that point is never shown.
bool viewStopped = false;

void stopMember() {
  endMember();
  viewStopped = true;
}

// A Mac OS member that holds a MacBinary file shows its data fork alone: the
// header before it is dropped, and the member ends after it as if its data
// had ended there.
bool dataForkOnly = false;
int64_t forkHeaderLeft = 0;
int64_t forkBytesLeft = 0;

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
    writeTextAndNewLine(viewLine.view());
    viewLine.clear();
    --linesAllowed;
    if (linesAllowed < 1 && !callEnded) {
      newLine();
      writeLine("You've seen enough.  Please download this file if you want to see more.");
      callEnded = true;
    }
  }
  if (pageCheck() || callEnded) stopMember();
}

// The 200 characters of a full line go out without a break, but never the front
// of a double-byte character: those bytes begin the line that goes on.
void flushFullLine() {
  int whole = pageCutLength(textPage, reinterpret_cast<const uint8_t*>(viewLine.chars), viewLine.length);
  if (whole == viewLine.length || whole == 0) {
    flushViewLine();
    return;
  }
  writeText(std::string_view(viewLine.chars, size_t(whole)));
  viewLine.dropFront(whole);
}

// Out of line: the byte paths only count down to it.
[[gnu::noinline]] void lookAtTheCall() {
  bytesToLook = bytesBetweenLooks;
  bool silent = linesAllowed == linesAtLastLook;
  linesAtLastLook = linesAllowed;
  checkCallWhileShowing(silent);
  if (!viewStopped && (callEnded || pageLineCount >= pageStopLevel)) stopMember();
}

void filterByte(uint8_t byte) {
  switch (byteClasses[byte]) {
    case textByte:
      if (viewLine.length >= lineCapacity) {
        flushFullLine();
        if (!viewStopped) rejectNonText();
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

void filterSpan(const uint8_t* bytes, int count);

[[gnu::noinline]] void filterForkSpan(const uint8_t* bytes, int count) {
  int64_t skip = std::min<int64_t>(forkHeaderLeft, count);
  forkHeaderLeft -= skip;
  int64_t take = std::min<int64_t>(forkBytesLeft, count - skip);
  forkBytesLeft -= take;
  if (take > 0) filterSpan(bytes + skip, int(take));
  if (forkHeaderLeft == 0 && forkBytesLeft == 0 && !memberEnded) endMember();
}

void viewStored() {
  while (!memberEnded && !callEnded) {
    // Counted a fetch at a time.
    if (bufferedCount == 0) {
      bytesToLook -= memberFetchSize;
      if (bytesToLook <= 0) lookAtTheCall();
      if (memberEnded || callEnded) break;
    }
    uint8_t byte = 0;
    getMemberByte(byte);
    if (memberEnded) break;
    if (dataForkOnly) [[unlikely]]
      filterForkSpan(&byte, 1);
    else
      filterByte(byte);
  }
}

// The text filter over a span, as byte by byte.
void filterSpan(const uint8_t* bytes, int count) {
  // Once the filter has ended the member, the rest of the match is not shown.
  for (int i = 0; i < count && !viewStopped;) {
    uint8_t byteClass = byteClasses[bytes[i]];
    // A run of text that the line has room for goes in as one copy, as byte by
    // byte it would; a carriage return does nothing.
    if (byteClass == textByte && viewLine.length < lineCapacity && !holdingText()) {
      int limit = count - i < lineCapacity - viewLine.length ? count : i + lineCapacity - viewLine.length;
      int end = i + 1;
      while (end < limit && byteClasses[bytes[end]] == textByte) ++end;
      std::memcpy(viewLine.chars + viewLine.length, bytes + i, size_t(end - i));
      viewLine.length = uint16_t(viewLine.length + (end - i));
      i = end;
    } else if (byteClass == ignoredByte) {
      ++i;
    } else {
      filterByte(bytes[i++]);
    }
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
  bytesToLook -= literalWeight;
  if (bytesToLook <= 0) [[unlikely]]
    lookAtTheCall();
  if (viewStopped) return;
  uint8_t byte = uint8_t(value);
  if (dataForkOnly) [[unlikely]]
    filterForkSpan(&byte, 1);
  else
    filterByte(byte);
}

void viewSpan(const uint8_t* bytes, int count) {
  bytesToLook -= count;
  if (bytesToLook <= 0) [[unlikely]]
    lookAtTheCall();
  if (dataForkOnly) [[unlikely]]
    filterForkSpan(bytes, count);
  else
    filterSpan(bytes, count);
}

// Whether the member to be viewed is a MacBinary file, judged by its first
// bytes unpacked; the member is then read again from its start.
void lookForDataFork() {
  if (!allMethods || !mayHoldMacBinary()) return;
  MemberMark mark = markMember();
  uint8_t first[macBinaryHeaderSize];
  int count = sampleMemberText(first, macBinaryHeaderSize);
  returnToMember(mark);
  int64_t dataFork = 0;
  if (count < macBinaryHeaderSize || !macBinaryDataFork(first, memberHeader.unpackedSize, dataFork)) return;
  dataForkOnly = true;
  forkHeaderLeft = macBinaryHeaderSize;
  forkBytesLeft = dataFork;
}

void startTextFilter() {
  nonTextCount = 0;
  viewLine.clear();
  viewStopped = false;
  dataForkOnly = false;
  bytesToLook = bytesBetweenLooks;
  linesAtLastLook = linesAllowed;
}

void viewMember() {
  newLine();
  startTextFilter();
  lookForDataFork();
  beginMemberData();

  std::string_view method(memberHeader.method, sizeof memberHeader.method);
  bool known = true;
  lhx::Method newerMethod{};
  larc::Method larcMethod{};
  if (allMethods && memberHeader.kind != MemberKind::file) {
    known = false;
    viewDirectoryEntry();
  } else if (method == "-lh0-" || (allMethods && larc::storedMethod(method))) {
    viewStored();
  } else if (method == "-lh1-") {
    decodeLh1Member();
  } else if (allMethods && lhx::methodFor(method, newerMethod)) {
    known = viewLhxMember(newerMethod);
  } else if (allMethods && larc::methodFor(method, larcMethod)) {
    known = viewLarcMember(larcMethod);
  } else {
    known = false;
    writeLine("Unknown compression method.");
  }
  // A last line without a line feed, when the data ended of itself.
  if (known && !viewStopped && !callEnded && !viewLine.empty()) endOfLine();

  if (!pageCheck()) newLine();
  pageLineCount = 1;
}
