// A caller who stops answering cannot hold the line: wherever the question
// stands, the time limit ends the call on the manual clock and the run winds down.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "tests/robustness/scripted_session.h"
#include "platform/memory/memory.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SilentCaller, TimeLimitEndsTheCallAtEveryQuestion) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* limit;
    const char* pageLength;
    int answers;
    const char* lastQuestion;  // the question left standing, just before the message
  } cases[] = {
      {"view question", "mixed.lzh", "-T1", "-L22", 0, "(Enter)=yes? "},
      {"filespec question", "mixed.lzh", "-T1", "-L22", 1, "(Enter)=*.*? "},
      {"action question", "mixed.lzh", "-T2", "-L22", 2, "Action? "},
      {"More: inside a view", "truncated.lzh", "-T3", "-L10", 3, "(NS)non-stop? "},
      {"More: in the listing", "many.lzh", "-T1", "-L10", 0, "(NS)non-stop? "},
  };
  for (const Case& c : cases) {
    SessionOptions options;
    options.options = {c.limit, c.pageLength};
    options.answersBeforeSilence = c.answers;
    options.archives = 2;  // the second archive only gets a blank line and its name
    std::string archive = readFileBytes(std::string(PELTO_FIXTURES) + "/" + c.fixture);
    SessionResult r = runSession(archive, options);
    EXPECT_EQ(r.exitCode, 0) << c.name;
    // Each time check after the end may say it again, as a page check after the view does.
    EXPECT_GE(count(r.sent, "Time limit exceeded!"), 1u) << c.name << "\n" << r.sent;
    EXPECT_LE(count(r.sent, "Time limit exceeded!"), 2u) << c.name << "\n" << r.sent;
    EXPECT_NE(r.sent.find(std::string(c.lastQuestion) + "\r\nTime limit exceeded!"), std::string::npos)
        << c.name << "\n" << r.sent;
    EXPECT_TRUE(r.sent.ends_with("\r\nPelto:  Pelto v1.2 of 04-22-90\r\n")) << c.name;
    // The limit counts whole minutes from the start at 10:00.
    int minutes = c.limit[2] - '0';
    EXPECT_EQ(memoryClockMilliseconds() / 60000, 600u + unsigned(minutes)) << c.name;
  }
}

}  // namespace
