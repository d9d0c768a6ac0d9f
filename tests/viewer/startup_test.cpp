/*
 * Runs the whole program in-process on a faked call and checks what start-up leaves behind: screen
 * rows, the globals the options set, the environment and the end notes. Most tests go through run,
 * which starts a fresh call and then the program. Those that must type keys or take the keyboard
 * away do the two steps themselves, as their set-up belongs between them. Environment variables
 * and end notes outlive a run, so the tests that use them clear them again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caller/caller.h"
#include "platform/memory/memory.h"
#include "platform/process.h"
#include "platform/video.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"
#include "viewer/viewer.h"

namespace {

// The arguments leave out the program's own name, so an empty list means a count of 0. The result
// is the exit code.
int run(std::vector<const char*> arguments) {
  startFakeCall();
  return runPelto(int(arguments.size()), arguments.data());
}

TEST(StartUp, NoArgumentsShowsLabelBannerAndUsage) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(screenRow(21), "Pelto:  Pelto v1.2 of 04-22-90");
  EXPECT_EQ(screenRow(22), "Usage:  pelto [-Pport] [-Tminutes] [-Llines] [-Mlines] FILE[.lzh]");
  EXPECT_EQ(screenRow(23), "");
  EXPECT_EQ(screenRow(24), std::string(59, ' ') + " Pelto");
  // videoCellAt counts rows from 0 and screenRow from 1, so this is the label's row 24. The seven
  // cells are the leading blank, the five letters and a closing blank; 112 (70h) is the reverse of
  // the normal 7.
  for (int column = 59; column < 66; ++column) EXPECT_EQ(videoCellAt(23, column).attribute, 112);
  EXPECT_EQ(videoCellAt(22, 0).attribute, 7);
  EXPECT_EQ(comPort, 0);
}

// The defaults are 10 minutes, 22 lines a page and 500 lines allowed, and they must be back for
// each case. Characters that are not digits are skipped (-T1x5 gives 15), only five digits count
// (-M123456 gives 12345), and -M without digits gives 0.
TEST(StartUp, OptionsTakeEffect) {
  struct Case {
    const char* argument;
    int16_t timeLimit, page, allowed;
  } cases[] = {
      {"-t15", 15, 22, 500},      {"-T1x5", 15, 22, 500},   {"-M123456", 10, 22, 12345},
      {"-M", 10, 22, 0},           {"-l30", 10, 30, 500},
      {"-X3", 10, 22, 500},        {"-", 10, 22, 500},       {"-P", 10, 22, 500},
      {"-P9", 10, 22, 500},        {"-L999", 10, 999, 500},  {"-L1000", 10, 999, 500},
      {"-L25000", 10, 999, 500},
      // Past the counters' range: the largest value, never one wrapped round.
      {"-M32767", 10, 22, 32767},  {"-M32768", 10, 22, 32767}, {"-M40000", 10, 22, 32767},
      {"-M65536", 10, 22, 32767},  {"-M70000", 10, 22, 32767}, {"-M99999", 10, 22, 32767},
      {"-T40000", 32767, 22, 500}, {"-T65537", 32767, 22, 500}, {"-L40000", 10, 999, 500},
      {"-L65536", 10, 999, 500},   {"-P65537", 10, 22, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run({c.argument}), 0);
    EXPECT_EQ(timeLimitMinutes, c.timeLimit) << c.argument;
    EXPECT_EQ(pageLength, c.page) << c.argument;
    EXPECT_EQ(linesAllowed, c.allowed) << c.argument;
    // Cut to 16 bits, -P65537 would turn into port 1; it must leave no port chosen, as -P9 does.
    EXPECT_EQ(comPort, 0) << c.argument;
    // Only options: a line break, then the banner.
    EXPECT_EQ(screenRow(21), "") << c.argument;
    EXPECT_EQ(screenRow(22), "Pelto:  Pelto v1.2 of 04-22-90") << c.argument;
  }
}

// .LZH is added only to a name without a dot. The dot may stand anywhere: the one in the folder
// V1.0 is enough to leave FOO as typed.
TEST(StartUp, MissingArchivesAreReportedAndTheRunGoesOn) {
  EXPECT_EQ(run({"-T5", "-L10", "-M3", "NOSUCH", "FOO.", "C:\\V1.0\\FOO"}), 0);
  EXPECT_EQ(screenRow(18), "File not found: NOSUCH.LZH");
  EXPECT_EQ(screenRow(19), "File not found: FOO.");
  EXPECT_EQ(screenRow(20), "File not found: C:\\V1.0\\FOO");
  EXPECT_EQ(screenRow(21), "");
  EXPECT_EQ(screenRow(22), "Pelto:  Pelto v1.2 of 04-22-90");
  EXPECT_EQ(timeLimitMinutes, 5);
  EXPECT_EQ(pageLength, 10);
  EXPECT_EQ(linesAllowed, 3);
}

TEST(StartUp, ALongMissingNameIsShownWhole) {
  std::string name(200, 'A');
  EXPECT_EQ(run({name.c_str()}), 0);
  // 220 characters: three rows of the screen.
  std::string shown = screenRow(18) + screenRow(19) + screenRow(20);
  // 16 + 200 + 4 characters fill two rows of 80 and put 60 in the third, so the rows join without
  // a gap.
  EXPECT_EQ(shown, "File not found: " + name + ".LZH");
}

TEST(StartUp, ADropFileAtALongPathIsRead) {
  // 408 characters, as a host with deep node directories gives.
  std::filesystem::path directory = std::filesystem::temp_directory_path() / "pelto-startup-long";
  std::filesystem::remove_all(directory);
  std::filesystem::path path = directory;
  while (path.string().size() < 408 - 11) path /= std::string(std::min<size_t>(48, 408 - 11 - path.string().size() - 1), 'd');
  std::filesystem::create_directories(path);
  // The slash and these ten characters bring the 397 built by the loop to 408.
  path /= "DOOR32.SYS";
  ASSERT_EQ(path.string().size(), 408u);
  // The ninth line holds the minutes left: 7, unlike the default 10, so the time limit shows
  // whether the file was read.
  std::ofstream(path) << "0\r\n0\r\n38400\r\nB\r\n1\r\nA\r\nA\r\n10\r\n7\r\n1\r\n1\r\n";
  ::setenv("DROPFILE", path.c_str(), 1);
  platformForgetEndNote();
  EXPECT_EQ(run({"-X"}), 0);
  EXPECT_EQ(timeLimitMinutes, 7);
  EXPECT_STREQ(platformEndNote(), "");
  ::setenv("DROPFILE", ("/" + std::string(5000, 'x')).c_str(), 1);
  EXPECT_EQ(run({"-X"}), 0);
  // The default again: an unread drop file does not stop the run, it only leaves a note.
  EXPECT_EQ(timeLimitMinutes, 10);
  EXPECT_STREQ(platformEndNote(), "pelto: drop file not read: DROPFILE is longer than a path can be");
  ::unsetenv("DROPFILE");
  platformForgetEndNote();
  std::filesystem::remove_all(directory);
}

// The tenth line of the drop file is the emulation, 0 for ASCII. Only that together with auto, in
// either case of letters, clears COMCHARSET; a charset named outright stays.
TEST(StartUp, ADoor32TerminalOfAsciiIsNotAskedItsCharset) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "pelto-startup-DOOR32.SYS";
  struct Case {
    const char* emulation;
    const char* charset;
    const char* after;  // COMCHARSET once the drop file is taken
  } cases[] = {
      {"0", "auto", ""}, {"0", "AUTO", ""}, {"1", "auto", "auto"}, {"0", "utf-8", "utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.emulation) + " " + c.charset);
    std::ofstream(path) << "0\r\n0\r\n38400\r\nB\r\n1\r\nA\r\nA\r\n10\r\n7\r\n" << c.emulation << "\r\n1\r\n";
    ::setenv("DROPFILE", path.c_str(), 1);
    ::setenv("COMCHARSET", c.charset, 1);
    EXPECT_EQ(run({"-X"}), 0);
    const char* now = ::getenv("COMCHARSET");
    // Unset and empty count as the same here.
    EXPECT_STREQ(now ? now : "", c.after);
  }
  ::unsetenv("DROPFILE");
  ::unsetenv("COMCHARSET");
  platformForgetEndNote();
  std::filesystem::remove(path);
}

TEST(StartUp, TheEndNamesFourArchivesOfLzhMethodsAllAndCountsTheRest) {
  std::string mixed = std::string(PELTO_FIXTURES) + "/mixed.lzh";
  std::vector<const char*> arguments(6, mixed.c_str());
  platformForgetEndNote();
  startFakeCall();
  // One No for each archive's question whether to view its text files.
  for (size_t i = 0; i < arguments.size(); ++i) memoryKeyboardPushText("n\r");
  EXPECT_EQ(runPelto(int(arguments.size()), arguments.data()), 0);
  std::string line = "pelto: " + mixed + " holds headers or methods that LZHMETHODS=all shows";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(platformAddedEndNote(i), line) << i;
  // The same archive six times counts as six: four lines name it and 6 - 4 = 2 are left to count.
  EXPECT_STREQ(platformMoreEndNote(), "pelto: and 2 more archives like these");
  platformForgetEndNote();
}

TEST(StartUp, NobodyToServeEndsTheRunWithItsOwnExitCode) {
  startFakeCall();
  memoryKeyboardSetPresent(false);
  platformForgetEndNote();
  std::string archive = std::string(PELTO_FIXTURES) + "/mixed.lzh";
  const char* arguments[] = {archive.c_str(), "NOSUCH"};
  // A missing archive alone would give 0, so this code comes from the absent keyboard.
  EXPECT_EQ(runPelto(2, arguments), exitNobodyToServe);
  EXPECT_TRUE(callEnded);
  // The walk still goes on to its end, as after any end of the call.
  EXPECT_NE(screenText().find("File not found: NOSUCH.LZH"), std::string::npos);
  EXPECT_NE(std::string(platformEndNote()).find("nobody to serve"), std::string::npos);
  platformForgetEndNote();
}

}  // namespace
