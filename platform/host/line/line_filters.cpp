// The host line's filters. Output that a filter changes waits in one buffer of
// its own: the model's queue gives up its bytes once they are converted, so THR's
// room frees as they are taken, and what the descriptor has not taken yet goes
// first at the next write. Telnet answers join the same buffer, so they never
// cut into the middle of a doubled 255 or a UTF-8 character.
#include "platform/host/line/line_filters.h"

#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/code_pages.h"
#include "platform/environment.h"
#include "platform/host/line/line_charset.h"
#include "platform/host/line/line_charset_question.h"
#include "platform/host/line/telnet_line.h"
#include "platform/host/waits.h"
#include "platform/uart.h"

namespace {
constexpr int outputSize = 8192;
constexpr int inputChunk = 512;  // the caller's bytes filtered at one time
// Converted bytes are made only while fewer than this wait: what the line holds
// beyond the driver's ring stays small (the rest waits in the model's queue),
// and one write carries what THR's room gathered.
constexpr int convertedMost = 2048;

// A member's 7Fh is a glyph on the local screen, and a control (DEL) on the
// caller's terminal, which would drop it: a UTF-8 caller gets the glyph (code
// page 437's house), any other what a local terminal without UTF-8 shows. The
// program sends no DEL of its own.
constexpr uint8_t deleteByte = 0x7F;
constexpr char houseGlyph[] = "\xe2\x8c\x82";
constexpr int houseGlyphSize = 3;

bool telnet = false;
bool socketEnds = false;
bool utf8 = false;
// COMCHARSET=auto: the terminal is asked. Until it answers, or the wait is up,
// the program's text stays in the model's queue, so that none of it is sent in
// the wrong charset; an answer that comes later is still taken out of the keys.
constexpr long questionWaitMs = 1000;
constexpr long lateAnswerMs = 10000;
static_assert(charsetHeldMost <= lineFilterHeldMost);
bool asked = false;
std::atomic<bool> undecided{false};
long askedAtMs = 0;
CharsetListen listen;
TelnetInput telnetState;
SocketLineEnds lineEnds;
Utf8Input utf8State;
PageOutput pageState;

uint8_t output[outputSize];
int outputStart = 0, outputEnd = 0;
// What waits, for the line's thread to look at while the handler may be sending.
std::atomic<int> waitingCount{0};
void publishWaiting() { waitingCount.store(outputEnd - outputStart, std::memory_order_relaxed); }

bool named(const char* variable, const char* value) {
  ShortString<255> found = environmentLookup(variable);
  std::string_view text = found.view();
  size_t length = std::strlen(value);
  if (text.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != value[i]) return false;
  }
  return true;
}


int outputRoom() {
  if (outputStart == outputEnd) outputStart = outputEnd = 0;
  if (outputStart > 0 && outputEnd > outputSize / 2) {
    std::memmove(output, output + outputStart, size_t(outputEnd - outputStart));
    outputEnd -= outputStart;
    outputStart = 0;
  }
  return outputSize - outputEnd;
}

void queueOutput(const uint8_t* bytes, int count) {
  if (count <= 0 || outputRoom() < count) return;  // an answer that finds no room is dropped
  std::memcpy(output + outputEnd, bytes, size_t(count));
  outputEnd += count;
  publishWaiting();
}

// Takes from bytes as much as fits once converted; answers the bytes taken.
int convertOutput(const uint8_t* bytes, int count) {
  int waiting = outputEnd - outputStart;
  if (waiting >= convertedMost || count <= 0 || undecided.load(std::memory_order_relaxed)) return 0;
  int room = outputRoom();
  int capacity = convertedMost - waiting < room ? convertedMost - waiting : room;
  uint8_t* out = output + outputEnd;
  int taken;
  if (utf8) {
    // In the page of the archive whose text this is (cp437 outside one). UTF-8
    // never holds byte 255: telnet has nothing to double.
    // Every byte converts to one or more (a lead waits for its trail): a 7Fh past
    // capacity cannot be reached by this call.
    const uint8_t* del =
        static_cast<const uint8_t*>(std::memchr(bytes, deleteByte, size_t(count < capacity ? count : capacity)));
    int before = del ? int(del - bytes) : count;
    PageCopy step = utf8FromPage(pageState, linePage.load(std::memory_order_acquire), bytes, before, out, capacity);
    taken = step.taken;
    outputEnd += step.made;
    // A character begun before the 7Fh is cut by it: shown as "?", as the local
    // screen shows it, so that its lead does not join the byte after.
    int cut = pageState.have;
    if (taken == before && del && capacity - step.made >= houseGlyphSize + cut) {
      std::memset(output + outputEnd, '?', size_t(cut));
      outputEnd += cut;
      pageState.have = 0;
      std::memcpy(output + outputEnd, houseGlyph, houseGlyphSize);
      outputEnd += houseGlyphSize;
      ++taken;
    }
  } else if (!telnet) {
    // An asked line that is served as unset: the bytes as they are.
    taken = count < capacity ? count : capacity;
    std::memcpy(out, bytes, size_t(taken));
    outputEnd += taken;
    lineShowDeletes(out, taken);
  } else {
    LineCopy step = telnetSend(bytes, count, out, capacity);
    taken = step.taken;
    outputEnd += step.made;
    lineShowDeletes(out, step.made);
  }
  publishWaiting();
  return taken;
}

// The terminal's answer, or none: served as it says, the question blanked first.
void decide(CharsetAnswer answer) {
  utf8 = answer == CharsetAnswer::utf8;
  undecided.store(false, std::memory_order_relaxed);
  queueOutput(charsetErase, charsetEraseSize);
}

// Keys on their way after the question's filter.
int afterQuestion(uint8_t* bytes, int count) {
  if (socketEnds) count = socketLineEnds(lineEnds, bytes, count);
  if (utf8) count = cp437FromUtf8(utf8State, bytes, count);
  return count;
}
}  // namespace

void lineFiltersStart(bool socket) {
  telnet = named("COMPROTOCOL", "telnet") || (socket && !named("COMPROTOCOL", "raw"));
  socketEnds = socket;
  utf8 = named("COMCHARSET", "utf-8") || named("COMCHARSET", "utf8");
  asked = named("COMCHARSET", "auto");
  undecided.store(asked, std::memory_order_relaxed);
  askedAtMs = monotonicMilliseconds();
  listen = CharsetListen{};
  listen.listening = asked;
  telnetState = TelnetInput{};
  lineEnds = SocketLineEnds{};
  utf8State = Utf8Input{};
  pageState = PageOutput{};
  outputStart = outputEnd = 0;
  publishWaiting();
  if (telnet) {
    telnetStart(telnetState);
    queueOutput(telnetGreeting, telnetGreetingSize);
  }
  if (asked) queueOutput(charsetQuestion, charsetQuestionSize);
}

bool lineFiltersOnOutput() { return telnet || utf8 || asked; }

int lineFilterInput(uint8_t* bytes, int count) {
  if (telnet) {
    uint8_t reply[inputChunk + 2];
    int done = 0, kept = 0;
    // In pieces, so that the reply buffer always has room.
    while (done < count) {
      int piece = count - done < inputChunk ? count - done : inputChunk;
      TelnetReceived got = telnetReceive(telnetState, bytes + done, piece, reply, int(sizeof reply));
      std::memmove(bytes + kept, bytes + done, size_t(got.dataCount));
      kept += got.dataCount;
      done += piece;
      queueOutput(reply, got.replyCount);
    }
    count = kept;
    uartLineSetCallerEchoes(telnetClientEchoes(telnetState));
  }
  if (listen.listening || listen.heldCount > 0) {
    count = charsetListenInput(listen, bytes, count);
    if (undecided.load(std::memory_order_relaxed) && listen.answer != CharsetAnswer::none) decide(listen.answer);
  }
  return afterQuestion(bytes, count);
}

int lineFilterInputHeld() { return listen.heldCount; }

bool lineOutputHeld() { return undecided.load(std::memory_order_relaxed); }

int lineFiltersWaitMs(long nowMs) {
  long until = undecided.load(std::memory_order_relaxed) ? askedAtMs + questionWaitMs
               : listen.listening                        ? askedAtMs + lateAnswerMs
                                                         : -1;
  if (until < 0) return -1;
  return until > nowMs ? int(until - nowMs) : 0;
}

int lineFiltersTimeUp(long nowMs, uint8_t* keys) {
  if (undecided.load(std::memory_order_relaxed) && nowMs >= askedAtMs + questionWaitMs) decide(CharsetAnswer::none);
  if (!listen.listening || nowMs < askedAtMs + lateAnswerMs) return 0;
  return afterQuestion(keys, charsetListenStop(listen, keys));
}

void lineFiltersSettle() {
  if (undecided.load(std::memory_order_relaxed)) decide(CharsetAnswer::none);
}

int lineFilteredWaiting() { return waitingCount.load(std::memory_order_relaxed); }

int lineSendFiltered(int fd, const uint8_t* bytes, int count, int limit) {
  int taken = 0;
  for (;;) {
    // What is converted goes in one write, as large as the bound lets.
    while (taken < count && outputEnd - outputStart < limit) {
      int step = convertOutput(bytes + taken, count - taken);
      if (step == 0) break;
      taken += step;
    }
    if (outputStart == outputEnd || limit <= 0) break;
    int piece = outputEnd - outputStart < limit ? outputEnd - outputStart : limit;
    ssize_t n = ::write(fd, output + outputStart, size_t(piece));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      publishWaiting();
      return -1;
    }
    if (n <= 0) break;
    outputStart += int(n);
    limit -= int(n);
    if (n < piece) break;  // the descriptor is full
  }
  publishWaiting();
  return taken;
}

void lineShowDeletes(uint8_t* bytes, int count) {
  for (uint8_t* at = bytes; (at = static_cast<uint8_t*>(std::memchr(at, deleteByte, size_t(bytes + count - at))));)
    *at++ = '?';
}

void lineFiltersDrop() {
  undecided.store(false, std::memory_order_relaxed);
  listen = CharsetListen{};
  outputStart = outputEnd = 0;
  publishWaiting();
}
