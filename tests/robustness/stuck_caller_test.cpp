// Whole calls on the simulated line where the caller does what a question or a
// page does not expect: stops reading in the middle of a view, sends Ctrl-K while
// a question waits, or meets pages longer than the levels of the page count.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/memory/memory.h"
#include "platform/memory/simulated_uart.h"
#include "tests/archive/test_archive.h"
#include "tests/robustness/scripted_session.h"
#include "util/call_state.h"

namespace {

std::string fixture(const char* name) { return readFileBytes(std::string(PELTO_FIXTURES) + "/" + name); }

// Once the view has begun the caller reads nothing more: THR keeps its byte. Local
// keys are typed during the first and the second idle wait after that.
struct StuckCaller {
  bool stopped;
  int waits;
  uint8_t firstKey;
  int firstKeyAt;
  uint8_t secondKey;
  int secondKeyAt;
} stuck;

// Far past any limit at 10 ms a wait; then the carrier goes, so that a program
// that would wait for ever still comes back and the test can say so.
constexpr int waitBound = 400000;

bool stuckCallerTurn() {
  if (!stuck.stopped) {
    if (simulatedUartSent().find(" [View]") == std::string_view::npos) return false;
    simulatedUartSetSlowLine(true);
    stuck.stopped = true;
  }
  ++stuck.waits;
  if (stuck.waits == stuck.firstKeyAt) memoryKeyboardPush(stuck.firstKey);
  if (stuck.waits == stuck.secondKeyAt) memoryKeyboardPush(stuck.secondKey);
  if (stuck.waits == waitBound) simulatedUartSetCarrier(false);
  return true;
}

TEST(StuckCaller, ACallerWhoStopsReadingCannotHoldTheCall) {
  struct Case {
    const char* name;
    const char* limit;
    uint8_t firstKey;
    uint8_t secondKey;
    const char* lastWords;  // on the local screen, in this order; null: none of them
    bool timeUp;
  } cases[] = {
      {"the time limit ends the blocked view", "-T1", 0, 0, nullptr, true},
      // The cancel frees the view; the listing line and its question come again.
      {"a local Ctrl-K cancels the blocked view", "-T1", 0x0B, 0, "Action?\nTime limit exceeded!", true},
      {"a local Ctrl-C ends the call there", "-T10", 0x03, 0, nullptr, false},
      {"Ctrl-K, then Ctrl-C at what comes next", "-T10", 0x0B, 0x03, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stuck = {false, 0, c.firstKey, c.firstKey ? 1 : 0, c.secondKey, c.secondKey ? 2 : 0};
    SessionOptions options;
    options.options = {c.limit};
    options.callerTurn = stuckCallerTurn;
    SessionResult r = runSession(fixture("truncated.lzh"), options);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(stuck.stopped);
    EXPECT_LT(stuck.waits, waitBound) << "the output wait never ended";
    EXPECT_EQ(r.screen.find("Time limit exceeded!") != std::string::npos, c.timeUp) << r.screen;
    if (c.lastWords) {
      EXPECT_NE(r.screen.find(c.lastWords), std::string::npos) << r.screen;
    }
    EXPECT_NE(r.screen.find("Pelto:  Pelto v1.2 of 04-22-90"), std::string::npos) << r.screen;
    // Started at 10:00: the limit's minute and a few seconds, or a few seconds after the key.
    uint32_t endedBy = c.timeUp ? (10 * 60 + 1) * 60000 + 10000 : 10 * 3600000 + 30000;
    EXPECT_LE(memoryClockMilliseconds(), endedBy);
  }
}

// A Ctrl-K from the caller, sent at each "Action?" before the answer V.
int cancelsSent = 0;
bool cancelAtActionQuestion() {
  simulatedUartRaiseInterrupt();  // the line takes what is queued first
  std::string_view sent = simulatedUartSent();
  static size_t answered = 0;
  if (sent.size() < answered) answered = 0;  // a new session
  if (sent.ends_with("  Action? ") && sent.size() != answered) {
    answered = sent.size();
    simulatedUartReceive("\x0b");
    ++cancelsSent;
  }
  return false;
}

TEST(StuckCaller, ACtrlKWhileAQuestionWaitsLeavesTheNextViewWhole) {
  cancelsSent = 0;
  SessionOptions options;
  options.callerTurn = cancelAtActionQuestion;
  SessionResult r = runSession(fixture("mixed.lzh"), options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GT(r.actionQuestions, 0);
  EXPECT_GT(cancelsSent, 0);
  EXPECT_NE(r.sent.find("README.TXT        39    -lh0-   04-22-90  12:34:56  Action? v [View]\r\n\r\n"
                        "Hello from the archive.\r\nSecond line.\r\n"),
            std::string::npos)
      << r.sent.substr(0, 2000);
}

TEST(StuckCaller, PagesOfAThousandLinesAndMoreStillShowEveryLine) {
  std::string text;
  for (int i = 1; i <= 1500; ++i) text += "line " + std::to_string(i) + "\n";
  std::vector<uint8_t> bytes = archiveBytes({{.name = "LONG.TXT", .data = std::vector<uint8_t>(text.begin(), text.end())}});
  SessionOptions options;
  options.options = {"-L1200", "-M3000", "-T10"};
  options.moreAnswer = "\r";
  SessionResult r = runSession(std::string(bytes.begin(), bytes.end()), options);
  EXPECT_EQ(r.exitCode, 0);
  for (const char* line : {"line 998\r\n", "line 1100\r\n", "line 1500\r\n"})
    EXPECT_NE(r.sent.find(line), std::string::npos) << line;
  // -L is held to the longest page, 999 lines, so the view pauses.
  EXPECT_GE(r.moreQuestions, 1);
  EXPECT_EQ(pageLength, longestPage);
}

}  // namespace
