/*
 * Builds small archives in a scratch folder, shows their members through viewMember and compares
 * the memory console's whole screen with the expected text. The text filter, the decoder and the
 * page and line counters work on global state, so a test that views several members starts a new
 * fake call between them. Some tests skip viewMember: they open a member, call beginMemberData and
 * startTextFilter in that order, and then feed bytes or spans to the filter by hand. Besides the
 * screen, the tests check what a member leaves behind, such as linesAllowed, pageLineCount and
 * callEnded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/archive.h"
#include "caller/caller.h"
#include "display/display.h"
#include "decode/lh1_decoder.h"
#include "files/files.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "tests/archive/test_archive.h"
#include "tests/display/lh1_encoder.h"
#include "tests/support/fake_call.h"
#include "platform/memory/memory.h"
#include "util/call_state.h"

namespace {

// A fresh call allows 500 lines, so an expected linesAllowed of 498 means that two lines were
// charged.
class View : public ::testing::Test {
 protected:
  void SetUp() override {
    startFakeCall();
    pageLength = 30000;  // no page pauses unless a test asks for them
  }
  // The handle is global and outlives the fixture object; -1 marks it as closed, so that neither
  // openMember nor a later test closes it a second time.
  void TearDown() override {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    archiveHandle = -1;
  }
  // Leaves the archive positioned on the member with its header read, which is the state
  // viewMember and beginMemberData start from. NEXT.TXT stands behind it, so the member under test
  // is not the last one in the archive. A file still open from an earlier call is closed first,
  // because T.LZH is written anew each time.
  void openMember(const TestMember& member) {
    if (archiveHandle >= 0) closeFile(archiveHandle);
    scratch.write("T.LZH", archiveBytes({member, {.name = "NEXT.TXT", .data = bytesOf("next")}}));
    archiveHandle = openFile("T.LZH", 0);
    ASSERT_GE(archiveHandle, 0);
    seekFile(archiveHandle, 0, 0);
    int64_t position;
    ASSERT_TRUE(nextMember(position));
  }
  // "[" before the member and "]" after it, so the blank lines around it show.
  std::string view(const TestMember& member) {
    openMember(member);
    writeText("[");
    viewMember();
    writeText("]");
    return screenText();
  }
  std::string viewStored(std::string_view data) { return view({.data = bytesOf(data)}); }
  // The screen that the given output makes on a fresh call.
  static std::string screenOf(const std::function<void()>& output) {
    startFakeCall();
    output();
    std::string screen = screenText();
    startFakeCall();
    pageLength = 30000;
    return screen;
  }
  ScratchFolder scratch;
};

std::string repeated(char c, size_t n) { return std::string(n, c); }

TEST_F(View, AnEmptyStoredMemberGivesTwoBlankLines) {
  EXPECT_EQ(viewStored(""), "[\n\n]");
  EXPECT_EQ(pageLineCount, 1);
}

// 499 is one line off the 500: the blank lines around the member are not charged to the allowance.
TEST_F(View, CarriageReturnsNeverShowAndEachLineIsCounted) {
  EXPECT_EQ(viewStored("AB\r\n"), "[\nAB\n\n]");
  EXPECT_EQ(linesAllowed, 499);
}

TEST_F(View, TextBytesShowAsTheyAre) {
  std::string data = "tab\there \x80\xFF\x7F end\n";
  std::string expected = screenOf([&] {
    writeText("[");
    newLine();
    writeText("tab\there \x80\xFF\x7F end");
    newLine();
    newLine();
    writeText("]");
  });
  EXPECT_EQ(viewStored(data), expected);
}

// "two" is charged like a line that ends in a line feed, so two lines come off the 500.
TEST_F(View, ALastLineWithoutALineFeedIsShownAtARegularEnd) {
  EXPECT_EQ(viewStored("one\ntwo"), "[\none\ntwo\n\n]");
  EXPECT_EQ(linesAllowed, 498);
}

TEST_F(View, TheEndOfTextByteEndsTheMemberAndHidesWhatFollows) {
  // The literal is split after \x1A because d, e and f are hex digits and would be read as part of
  // the escape. "abc" is shown but not charged, so only "one" comes off the allowance, and the
  // closing blank line of a regular end is missing.
  EXPECT_EQ(viewStored("one\nabc\x1A" "def\nghi"), "[\none\nabc\n]");
  EXPECT_EQ(linesAllowed, 499);
}

// Exactly 200 characters make an ordinary line, charged once. One more refuses the member: the 200
// are still written, but nothing is charged and the allowance stays at 500.
TEST_F(View, LinesOfTwoHundredAndTwoHundredAndOneInASmallMember) {
  std::string line200 = repeated('x', 200);
  std::string expected200 = screenOf([&] {
    writeText("[");
    newLine();
    writeText(line200);
    newLine();
    newLine();
    writeText("]");
  });
  EXPECT_EQ(viewStored(line200 + "\n"), expected200);
  EXPECT_EQ(linesAllowed, 499);
  // The 201st character: the 200 are written, and the member is refused although
  // all its packed bytes came with the first fetch.
  std::string expected201 = screenOf([&] {
    writeText("[");
    newLine();
    writeText(line200);
    newLine();
    writeLine("This is not a text file!");
    newLine();
    writeText("]");
  });
  EXPECT_EQ(viewStored(line200 + "yz\n"), expected201);
  EXPECT_EQ(linesAllowed, 500);
}

TEST_F(View, ALineOverTwoHundredIsRefusedWhileMoreThanTenBytesAreUnfetched) {
  std::string data = repeated('x', 201) + "\n" + repeated('y', 600);
  std::string expected = screenOf([&] {
    writeText("[");
    newLine();
    writeText(repeated('x', 200));
    newLine();
    writeLine("This is not a text file!");
    newLine();
    writeText("]");
  });
  EXPECT_EQ(viewStored(data), expected);
  EXPECT_EQ(linesAllowed, 500) << "the x that follows never makes a line";
}

// The fifty bytes vanish from the line and "ab" remains. With a fifty-first, even the "a" before
// them is lost. A line that grows too long behaves differently: its first 200 characters are
// written before the refusal.
TEST_F(View, FiftyNonTextBytesAreToleratedAndTheFiftyFirstRefused) {
  std::string fifty(50, '\x01');
  std::string tail;
  for (int i = 0; i < 10; ++i) tail += repeated('t', 60) + "\n";  // keeps 600 bytes unfetched
  std::string shown = viewStored("a" + fifty + "b\n" + tail);
  EXPECT_EQ(shown.substr(0, 6), "[\nab\nt");
  EXPECT_EQ(shown.find("not a text"), std::string::npos);
  startFakeCall();
  // The literal is split after \x02 because b is a hex digit and would become part of the escape.
  pageLength = 30000;
  // The line gathered so far is dropped with the member.
  EXPECT_EQ(viewStored("a" + fifty + "\x02" "b\n" + tail), "[\n\nThis is not a text file!\n\n]");
}

// Sixty such bytes are over the limit of fifty, yet the member passes, because all its 63 bytes
// come with the first fetch. The limit on line length has no such exception.
TEST_F(View, NonTextInTheLastFetchIsDroppedSilently) {
  std::string small = "a" + std::string(60, '\x02') + "b\n";
  EXPECT_EQ(viewStored(small), "[\nab\n\n]");
}

// The first line uses up the allowance of one. The message then takes the place of "second", and
// the whole call ends, not just the member.
TEST_F(View, TheLineAllowanceRunsOut) {
  linesAllowed = 1;
  EXPECT_EQ(viewStored("first\nsecond\n"),
            "[\nfirst\n\nYou've seen enough.  Please download this file if you want to see more.\n]");
  EXPECT_TRUE(callEnded);
  EXPECT_EQ(linesAllowed, 0);
}

TEST_F(View, NoAtThePagePauseEndsTheMember) {
  pageLength = 4;
  pageLineCount = 1;
  // The answer is queued before the view starts, since nobody can type while the test runs; the
  // pause then finds it waiting.
  memoryKeyboardPushText("N\r");
  std::string screen = viewStored("l1\nl2\nl3\nl4\nl5\n");
  EXPECT_NE(screen.find("l1\nl2"), std::string::npos) << screen;
  EXPECT_FALSE(keyboardKeyWaiting()) << "the pause took the answer";
  EXPECT_EQ(screen.find("l3"), std::string::npos) << screen;
  EXPECT_EQ(pageLineCount, 1);
  EXPECT_FALSE(callEnded);
  // l1 and l2 were shown before the pause and stay charged: 500 - 2.
  EXPECT_EQ(linesAllowed, 498);
  EXPECT_EQ(screen.back(), ']');
  EXPECT_EQ(screen.substr(screen.size() - 2), "\n]") << "no closing blank line: " << screen;
}

TEST_F(View, ACancelInsideALineHoldsBackTheRestOfTheMember) {
  openMember({.data = bytesOf("ignored")});
  beginMemberData();
  startTextFilter();
  for (char c : std::string_view("abc")) viewByte(uint8_t(c));
  // Sets the cancel level by hand in the middle of a line, as if the key had come between two
  // bytes. From here on viewByte gathers nothing, so viewLine keeps "abc". The line feed then ends
  // the member, and the part already gathered is neither shown nor charged.
  pageLineCount = pageCancelLevel;
  for (char c : std::string_view("def")) viewByte(uint8_t(c));
  EXPECT_EQ(viewLine.view(), "abc");
  viewByte(10);
  EXPECT_EQ(screenText(), "");
  EXPECT_EQ(linesAllowed, 500);
  EXPECT_TRUE(memberEnded);
}

// The method must match in case and in all five characters: "-LH1-" and "-lh0 " fail too. -lh5-
// and -lz4- are refused here because no test in this fixture sets allMethods.
TEST_F(View, OtherMethodsAreRefused) {
  for (const char* method : {"-lh5-", "-LH1-", "-lh0 ", "-lz4-"}) {
    startFakeCall();
    pageLength = 30000;
    EXPECT_EQ(view({.method = method, .data = bytesOf("text\n")}), "[\nUnknown compression method.\n\n]") << method;
  }
}

TEST_F(View, ThePackedMethodGoesThroughTheDecoder) {
  std::vector<Lh1Code> codes;
  for (char c : std::string_view("Hello, ")) codes.push_back(literalCode(uint8_t(c)));
  // A distance of 0 means the byte just before, so 6 reaches back seven bytes, to the H. The 7
  // literals, the 5 copied bytes and the 2 last literals make the original size of 14.
  codes.push_back(matchCode(5, 6));  // "Hello"
  codes.push_back(literalCode('\n'));
  codes.push_back(literalCode('!'));
  Lh1Stream stream = encodeLh1(codes);
  EXPECT_EQ(view({.method = "-lh1-", .data = stream.bytes, .originalSize = 14}), "[\nHello, Hello\n!\n\n]");
}

TEST_F(View, TheFilterEndsAMemberInsideAMatchAndTheMatchStillGoesThrough) {
  std::vector<Lh1Code> codes;
  for (char c : std::string_view("0123456789abcdefghi\n")) codes.push_back(literalCode(uint8_t(c)));
  codes.push_back(matchCode(40, 19));  // the 20 bytes twice: a line feed inside
  codes.push_back(literalCode('Z'));
  Lh1Stream stream = encodeLh1(codes);
  // The first line uses one of the two lines. The second is used up at the line feed in the middle
  // of the match, with 20 of its 40 bytes still to come.
  linesAllowed = 2;
  std::string screen = view({.method = "-lh1-", .data = stream.bytes, .originalSize = 61});
  EXPECT_TRUE(callEnded);
  // 20 literals and 40 copied bytes are in the ring, so a match is never cut short. Offset 59
  // holds the last copied byte, a line feed; Z would have gone to offset 60.
  EXPECT_EQ(ringPosition, ringStartPosition + 20 + 40) << "the whole match was decoded";
  EXPECT_EQ(historyRing[(ringStartPosition + 59) % 4096], '\n');
  EXPECT_NE(historyRing[(ringStartPosition + 60) % 4096], 'Z') << "nothing decoded after it";
  EXPECT_EQ(screen.find("Z"), std::string::npos);
}

TEST_F(View, NothingOfTheMemberIsShownOnceTheCallHasEndedInsideAMatch) {
  // A line, then a match that copies it twenty times: the allowance runs out at the
  // match's first line end, and the rest of the match still passes the filter.
  std::vector<Lh1Code> codes = {literalCode('q'), literalCode('\n'), matchCode(40, 1)};
  Lh1Stream stream = encodeLh1(codes);
  linesAllowed = 2;
  std::string screen = view({.method = "-lh1-", .data = stream.bytes, .originalSize = 42});
  EXPECT_TRUE(callEnded);
  EXPECT_EQ(ringPosition, ringStartPosition + 42) << "the whole match reached the filter";
  EXPECT_EQ(screen, "[\nq\nq\n\nYou've seen enough.  Please download this file if you want to see more.\n]");
}

TEST_F(View, ASpanShowsAsItsBytesOneByOne) {
  // The same bytes through viewSpan and through viewByte one at a time, in the same
  // member state: runs end at every kind of byte, at the line's full 200 and past
  // it, and at the fifty-first byte that is not text.
  const std::string cases[] = {
      "plain line\nnext\n",
      "tab\tand\bback\r\nmore",
      "ctrl\x01\x02 bytes\n",
      "stop\x1Ahere\n",
      "\xE4\xF6 high\n",
      std::string(200, 'f') + "\n" + std::string(199, 'g') + "\n",
      std::string(230, 'h'),
      std::string(60, '\x01') + "after",
  };
  auto shown = [this](const std::string& bytes, bool asSpan) {
    startFakeCall();
    pageLength = 30000;
    // With 2000 bytes in the member, most are still unfetched when the test bytes arrive;
    // otherwise the sixty non-text bytes would be dropped without a refusal.
    openMember({.data = bytesOf(std::string(2000, 'x'))});  // plenty unfetched
    beginMemberData();
    startTextFilter();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (asSpan) {
      viewSpan(data, int(bytes.size()));
    } else {
      // The loop goes on after the member has ended, as the span does with its remaining bytes, so
      // both ways must ignore what follows.
      for (size_t i = 0; i < bytes.size(); ++i) viewByte(data[i]);
    }
    flushViewLine();
    // The count of non-text bytes is added because these bytes never show: two equal screens could
    // hide a difference in it.
    return screenText() + "|" + std::to_string(nonTextCount);
  };
  // Each case is passed three times in one go, so that lines and counts left unfinished by one
  // copy carry over into the next.
  for (const std::string& bytes : cases) {
    std::string data;
    for (int i = 0; i < 3; ++i) data += bytes;
    EXPECT_EQ(shown(data, true), shown(data, false)) << bytes;
  }
}

TEST_F(View, NothingOfAMatchIsShownAfterTheFilterRefusedItsLine) {
  // 199 literals and one match of 256 (an -lh5- member of 455 "A"): the line
  // passes 200 characters inside the match, whose other 255 bytes would fill
  // the next line.
  struct Case {
    const char* what;
    int literals;
    int match;
  } cases[] = {{"the match passes 200", 199, 256}, {"literals alone", 455, 0}, {"a match of 455", 0, 455}};
  // Each case offers 455 bytes. In the first, the 199 literals leave room for one more character,
  // so the limit falls inside the span; its remaining bytes must not start a new line.
  for (const Case& c : cases) {
    startFakeCall();
    pageLength = 30000;
    openMember({.data = bytesOf(std::string(2000, 'x'))});
    beginMemberData();
    startTextFilter();
    for (int i = 0; i < c.literals && !memberEnded; ++i) viewByte('A');
    std::string match(size_t(c.match), 'A');
    if (c.match > 0 && !memberEnded) viewSpan(reinterpret_cast<const uint8_t*>(match.data()), c.match);
    // 200 characters take two and a half rows of 80.
    const std::string row(80, 'A');
    EXPECT_EQ(screenText(), row + "\n" + row + "\n" + std::string(40, 'A') + "\nThis is not a text file!") << c.what;
    EXPECT_TRUE(memberEnded) << c.what;
  }
}

TEST_F(View, TheMixedFixture) {
  archiveHandle = openFile((std::filesystem::path(PELTO_FIXTURES) / "mixed.lzh").string(), 0);
  ASSERT_GE(archiveHandle, 0);
  seekFile(archiveHandle, 0, 0);
  int64_t position;
  struct Expectation {
    const char* name;
    const char* lastLine;
  } expectations[] = {
      {"TRUE.COM", "This is not a text file!"},
      {"PACKED5.TXT", "Unknown compression method."},
      {"EOF.TXT", nullptr},
  };
  int seen = 0;
  while (nextMember(position)) {
    std::string_view name = memberHeader.name.view();
    for (const Expectation& e : expectations) {
      if (name != e.name || e.lastLine == nullptr) continue;
      // A new call for each member shown, so that the message found on the screen is this member's
      // own.
      startFakeCall();
      pageLength = 30000;
      viewMember();
      std::string screen = screenText();
      EXPECT_NE(screen.find(e.lastLine), std::string::npos) << name << ":\n" << screen;
      ++seen;
    }
    // Viewing has read on into the member's data. Its header is read again from the saved position
    // before endMember takes the walk to the next member.
    readMemberHeader(position);
    endMember();
  }
  // EOF.TXT has no expected line and is skipped, which leaves two. The count also fails the test
  // if a member is missing from the archive, as the loop alone would pass then.
  EXPECT_EQ(seen, 2);
}

}  // namespace
