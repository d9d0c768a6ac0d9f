// The host line's filters together, as its thread runs them: the choice by line
// kind and settings, input through telnet, line ends and UTF-8, and output that a
// descriptor takes only in part.
#include "platform/host/line/line_filters.h"

#include "platform/code_pages.h"
#include "platform/host/waits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// A null pointer stands for a variable that is not set, which is not the same as an empty one.
struct Settings {
  const char* protocol;
  const char* charset;
};

// The environment has to be in place before lineFiltersStart, which makes the choice. The filters
// keep their state between calls without a handle, so each test starts with this, and a null
// setting is removed so that nothing stays from the test before.
void choose(bool socket, Settings settings) {
  if (settings.protocol) setenv("COMPROTOCOL", settings.protocol, 1);
  else unsetenv("COMPROTOCOL");
  if (settings.charset) setenv("COMCHARSET", settings.charset, 1);
  else unsetenv("COMCHARSET");
  lineFiltersStart(socket);
}

// The filters write to ours, and theirs plays the caller. Both are non-blocking: a full socket
// takes only part of a write, and a read of an empty one returns at once.
struct Pair {
  int ours = -1, theirs = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
    ::fcntl(ours, F_SETFL, O_NONBLOCK);
    ::fcntl(theirs, F_SETFL, O_NONBLOCK);
  }
  ~Pair() {
    ::close(ours);
    ::close(theirs);
  }
  std::string drain() {
    std::string got;
    char buffer[65536];
    // Ends on -1 when nothing more has arrived, or on 0 when the other end is closed.
    for (ssize_t n; (n = ::read(theirs, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
  }
};

// Builds strings from numbers so that a 0 byte can be part of them; a literal would end there.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

// There is no spare room here, so this suits only settings that do not listen for an answer; with
// "auto" the filter may give back bytes held earlier, and filterHeld is needed.
std::string filterInput(std::string text) {
  std::vector<uint8_t> buffer(text.begin(), text.end());
  int kept = lineFilterInput(buffer.data(), int(buffer.size()));
  return std::string(buffer.begin(), buffer.begin() + kept);
}

// Sends text as the line's thread does, the far end reading between tries; no
// try writes more than limit bytes.
std::string sendAll(Pair& pair, const std::string& text, int limit = 1 << 20) {
  std::string got;
  size_t done = 0;
  // Text that was taken may still wait in the filters, so the loop goes on with an empty rest
  // until that is out too. The bound on turns makes a stuck line fail the comparison and not hang
  // the test.
  for (int turn = 0; turn < 100000 && (done < text.size() || lineFilteredWaiting() > 0); ++turn) {
    int taken = lineSendFiltered(pair.ours, reinterpret_cast<const uint8_t*>(text.data()) + done,
                                 int(text.size() - done), limit);
    EXPECT_GE(taken, 0);
    if (taken < 0) break;
    done += size_t(taken);
    std::string arrived = pair.drain();
    EXPECT_LE(int(arrived.size()), limit);
    got += arrived;
  }
  return got + pair.drain();
}

// IAC WILL ECHO and IAC WILL SUPPRESS-GO-AHEAD, the 6 bytes that a telnet line has waiting from
// its start.
const std::string greeting = bytes({255, 251, 1, 255, 251, 3});

TEST(LineFilters, ChosenByLineKindAndSettings) {
  struct Case {
    bool socket;
    Settings settings;
    bool onOutput;
    int greetingBytes;
    std::string in, keys;
  } cases[] = {
      {false, {nullptr, nullptr}, false, 0, "a\n\r\n", "a\n\r\n"},       // a tty as today
      {true, {nullptr, nullptr}, true, 6, "a\n\r\n", "a\r\r"},            // a socket: telnet, LF as Enter
      {true, {"raw", nullptr}, false, 0, "a\n\r\n" + bytes({255, 255}), "a\r\r" + bytes({255, 255})},
      {false, {"TELNET", nullptr}, true, 6, "a\r" + bytes({0}), "a\r"},  // telnet on a pty, asked for
      {false, {nullptr, "utf-8"}, true, 0, "\xE2\x95\x94x", "\xC9x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    choose(c.socket, c.settings);
    EXPECT_EQ(lineFiltersOnOutput(), c.onOutput);
    EXPECT_EQ(lineFilteredWaiting(), c.greetingBytes);
    // Drops the greeting that waits to go out; the input is still filtered as chosen afterwards.
    // On a socket even "raw" makes Enter of a line feed, so "a\n\r\n" gives "a\r\r", but it leaves
    // a doubled 255 doubled.
    lineFiltersDrop();
    EXPECT_EQ(filterInput(c.in), c.keys);
  }
}

// Filtering the input queues the refusal of option 24 (DO answered by WONT), and only the next
// send carries it out, behind the greeting and ahead of "ok". The 255 in the text is doubled so
// that the client does not take it for a command.
TEST(LineFilters, TelnetAnswersGoOutBeforeTheTextAfterThem) {
  Pair pair;
  choose(true, {nullptr, nullptr});
  EXPECT_EQ(filterInput("n" + bytes({255, 253, 24}) + "\r\n"), "n\r");
  EXPECT_EQ(sendAll(pair, "ok" + bytes({255})), greeting + bytes({255, 252, 24}) + "ok" + bytes({255, 255}));
}

// The text grows on its way, from 30000 bytes to 40000 for telnet, besides the greeting, and to
// 60000 for UTF-8, so the count of text bytes taken differs from the count written. A mistake
// between the two would lose or repeat bytes.
TEST(LineFilters, UnicodeAndDoubledBytesSurviveADescriptorThatTakesLittle) {
  Pair pair;
  int small = 4096;
  ::setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string text;
  for (int i = 0; i < 30000; ++i) text += char(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0xC9 : 'z');
  struct Case {
    Settings settings;
    std::string ff, c9;
  } cases[] = {{{"telnet", nullptr}, bytes({255, 255}), "\xC9"}, {{"raw", "utf-8"}, "\xC2\xA0", "\xE2\x95\x94"}};
  for (const Case& c : cases) {
    choose(true, c.settings);
    std::string expected = c.settings.protocol == std::string("telnet") ? greeting : "";
    for (int i = 0; i < 30000; ++i) expected += i % 3 == 0 ? c.ff : i % 3 == 1 ? c.c9 : "z";
    EXPECT_EQ(sendAll(pair, text), expected);
    // A line at its bound takes a few bytes a time, never half a character.
    choose(true, c.settings);
    EXPECT_EQ(sendAll(pair, text, 97), expected);
  }
}

TEST(LineFilters, AMembersDeleteByteIsShownNotSentAsAControl) {
  // DEL would be dropped by the caller's terminal: the glyph for UTF-8, else "?".
  Pair pair;
  const std::string text = "a" + bytes({0x7F}) + "b" + bytes({0x7F, 0x7F});
  struct Case {
    Settings settings;
    std::string shown;
  } cases[] = {
      {{"raw", "utf-8"}, "a\xE2\x8C\x82" "b\xE2\x8C\x82\xE2\x8C\x82"},
      {{"telnet", nullptr}, greeting + "a?b??"},
      {{"telnet", "utf-8"}, greeting + "a\xE2\x8C\x82" "b\xE2\x8C\x82\xE2\x8C\x82"},
  };
  for (const Case& c : cases) {
    choose(true, c.settings);
    EXPECT_EQ(sendAll(pair, text), c.shown);
    choose(true, c.settings);
    // The glyph has 3 bytes, so with 2 a try it needs more than one; the pieces joined must still
    // be the whole text.
    EXPECT_EQ(sendAll(pair, text, 2), c.shown);  // a glyph never cut by the bound
  }
  std::string raw = text;
  // Works in place with one "?" for each 7Fh, without the filters or their settings.
  lineShowDeletes(reinterpret_cast<uint8_t*>(raw.data()), int(raw.size()));
  EXPECT_EQ(raw, "a?b??");
  // A Shift_JIS lead cut by the 7Fh is "?", and does not join the letter after.
  linePage.store(TextPage::shiftJis);
  choose(true, {"raw", "utf-8"});
  EXPECT_EQ(sendAll(pair, "x" + bytes({0x81, 0x7F}) + "AB"), "x?\xE2\x8C\x82" "AB");
  // The page is shared by all the tests, and the later ones count on C9h being 437's box corner.
  linePage.store(TextPage::cp437);
}

TEST(LineFilters, AHangUpDropsWhatWaits) {
  choose(true, {nullptr, nullptr});
  // Makes sure that the greeting is waiting, or the check after the drop would prove nothing.
  ASSERT_GT(lineFilteredWaiting(), 0);
  lineFiltersDrop();
  EXPECT_EQ(lineFilteredWaiting(), 0);
}

TEST(LineFilters, AFailedWriteIsReported) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program has it
  Pair pair;
  choose(true, {nullptr, nullptr});
  ::close(pair.theirs);
  // Puts a valid descriptor back in theirs, so the destructor does not close the same number a
  // second time. The socket's far end stays closed, and the write to ours must fail.
  pair.theirs = ::open("/dev/null", O_RDONLY);
  const uint8_t text[] = {'x'};
  int taken = 0;
  for (int i = 0; i < 10 && taken >= 0; ++i) taken = lineSendFiltered(pair.ours, text, 1, 4096);
  EXPECT_EQ(taken, -1);
  lineFiltersDrop();
  unsetenv("COMPROTOCOL");
  unsetenv("COMCHARSET");
}
}  // namespace

namespace {
// A return, the two bytes C3 A9, and the request for the cursor's position. A UTF-8 terminal shows
// one character and answers column 2; one with a code page of single bytes shows two and answers
// column 3.
const std::string question = "\r\xC3\xA9\x1B[6n";
// Goes back to the first column, writes blanks over what the question left there, and returns
// again, so the held text starts on a clean line.
const std::string erase = "\r       \r";

// The clock that the waiting times are reckoned from; the tests add to it to reach a deadline
// without sleeping.
long now() { return monotonicMilliseconds(); }

// Input with room for the bytes the filter held back.
std::string filterHeld(const std::string& text) {
  std::vector<uint8_t> buffer(text.begin(), text.end());
  buffer.resize(text.size() + lineFilterHeldMost);
  int kept = lineFilterInput(buffer.data(), int(text.size()));
  return std::string(buffer.begin(), buffer.begin() + kept);
}

// One try, as the line's thread makes it: what reaches the caller, and the
// text's bytes taken.
std::string sendOnce(Pair& pair, const std::string& text, int& taken) {
  // Taken counts bytes of the text alone: it can be 0 while the greeting and the question do reach
  // the caller.
  taken = lineSendFiltered(pair.ours, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 1 << 20);
  return pair.drain();
}

// Telnet commands are removed before the answer is looked for, so "1b [ 1" and "; 2 R" join around
// the request for option 24, whose refusal goes out before the erase. Keys behind the answer in
// the same read already follow the new charset: C3 A9 comes out as 82h.
TEST(LineFilters, AutoAsksAfterTheGreetingAndHoldsTheTextUntilTheAnswer) {
  const std::string text = bytes({0xC9, 0xCD, 0xBB, 0xFF});
  struct Case {
    const char* what;
    Settings settings;
    std::string before, answer, keys, after;
  } cases[] = {
      {"telnet, UTF-8", {nullptr, "auto"}, greeting + question, "n\x1b[24;2R\r\n", "n\r", erase + "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xC2\xA0"},
      {"telnet, code page 437", {nullptr, "AUTO"}, greeting + question, "\x1b[24;3R", "", erase + text + bytes({0xFF})},
      {"raw, UTF-8", {"raw", "auto"}, question, "\x1b[1;2R" "\xC3\xA9", "\x82", erase + "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xC2\xA0"},
      {"raw, code page 437", {"raw", "auto"}, question, "\x1b[1;3R", "", erase + text},
      {"telnet commands inside the answer", {nullptr, "auto"}, greeting + question,
       "\x1b[1" + bytes({255, 253, 24}) + ";2R", "", bytes({255, 252, 24}) + erase + "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xC2\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    choose(true, c.settings);
    EXPECT_TRUE(lineFiltersOnOutput());
    EXPECT_TRUE(lineOutputHeld());
    int taken = -1;
    EXPECT_EQ(sendOnce(pair, text, taken), c.before);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(filterHeld(c.answer), c.keys);
    EXPECT_FALSE(lineOutputHeld());
    // Nothing was taken on the first try, so the same text is sent again from its start, now in
    // the form that the answer chose.
    EXPECT_EQ(sendAll(pair, text), c.after);
  }
}

// There are two deadlines. After a second the text is let go as if no charset were set, so C9h
// goes out unchanged, but a late answer is still looked for; only after the second one do held
// bytes come back as keys, and the wait turns to -1, nothing to wait for.
TEST(LineFilters, AnUnansweredQuestionIsServedAsUnsetWithinASecond) {
  Pair pair;
  choose(true, {"raw", "auto"});
  long start = now();
  int left = lineFiltersWaitMs(start);
  // The second began inside choose, a moment before start was read, so a little less than 1000 may
  // be left.
  EXPECT_GT(left, 900);
  EXPECT_LE(left, 1000);
  uint8_t keys[lineFilterHeldMost];
  EXPECT_EQ(lineFiltersTimeUp(start + 500, keys), 0);
  EXPECT_TRUE(lineOutputHeld());
  EXPECT_EQ(filterHeld("ab"), "ab");  // a key typed early is not held
  EXPECT_EQ(lineFiltersTimeUp(start + 1000, keys), 0);
  EXPECT_FALSE(lineOutputHeld());
  EXPECT_EQ(sendAll(pair, "\xC9x"), question + erase + "\xC9x");
  // Bytes held when the answer is no longer looked for come out as keys.
  EXPECT_EQ(filterHeld("\x1b["), "");
  EXPECT_GT(lineFiltersWaitMs(start + 1000), 0);
  int count = lineFiltersTimeUp(start + 10000, keys);
  EXPECT_EQ(std::string(keys, keys + count), "\x1b[");
  EXPECT_EQ(lineFiltersWaitMs(start + 10000), -1);
  EXPECT_EQ(filterHeld("\x1b[1;2R"), "\x1b[1;2R");
}

// The report says column 2, which would have meant UTF-8, yet C9h still goes out as one byte,
// because the charset was settled when the time ran out. The report is taken out of the keys all
// the same, even split between two reads.
TEST(LineFilters, ALateAnswerIsNoKeyAndChangesNothing) {
  Pair pair;
  choose(true, {"raw", "auto"});
  uint8_t keys[lineFilterHeldMost];
  lineFiltersTimeUp(now() + 1000, keys);
  EXPECT_EQ(sendAll(pair, "\xC9"), question + erase + "\xC9");
  EXPECT_EQ(filterHeld("c\x1b[1;2"), "c");
  EXPECT_EQ(filterHeld("Rd"), "d");
  EXPECT_EQ(sendAll(pair, "\xC9"), "\xC9");
  EXPECT_EQ(lineFiltersWaitMs(now()), -1);  // nothing more is looked for
}

TEST(LineFilters, NoQuestionWithoutAuto) {
  // The cast gives the list one element type, which a bare nullptr beside the strings would
  // prevent.
  for (const char* charset : {"utf-8", "cp437", static_cast<const char*>(nullptr)}) {
    choose(false, {nullptr, charset});
    EXPECT_FALSE(lineOutputHeld());
    EXPECT_EQ(lineFilteredWaiting(), 0);
    EXPECT_EQ(lineFiltersWaitMs(now()), -1);
  }
}

// Settling ends the hold with neither an answer nor the time run out. The question had not been
// sent yet, so it still goes out, with its erase and then the text. "auto" asks on a line that is
// no socket too, there without a greeting.
TEST(LineFilters, AClosingLineSettlesTheQuestion) {
  Pair pair;
  choose(false, {nullptr, "auto"});
  lineFiltersSettle();
  EXPECT_FALSE(lineOutputHeld());
  EXPECT_EQ(sendAll(pair, "x"), question + erase + "x");
  lineFiltersDrop();
  unsetenv("COMCHARSET");
}
}  // namespace
