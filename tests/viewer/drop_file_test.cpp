/*
 * Checks the reading of the two drop file kinds, DOOR32.SYS and DOOR.SYS, from text in memory and
 * from disk, and the message made for a fault. Builders produce a good file as a list of lines; a
 * test changes or cuts some of them, joins them with the line end it wants and compares the parsed
 * settings or the fault's line and reason. The disk tests add what parsing alone cannot show:
 * finding the name, the limit on bytes read and files that cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "viewer/drop_file.h"

namespace {

// The last line gets its end too, so a case that needs an unfinished last line adds that text
// after the call.
std::string joined(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// As a Linux host writes it for a telnet caller on socket 7 with 45 minutes left.
std::vector<std::string> door32(std::string type = "2", std::string handle = "7", std::string minutes = "45") {
  return {type, handle, "38400", "Mystic BBS v1.12", "42", "Ada Lovelace", "ada", "20", minutes, "1", "3"};
}

std::vector<std::string> doorSys(std::string port = "COM0:", std::string minutes = "30") {
  std::vector<std::string> lines = {port, "38400", "8", "1", "38400", "Y", "N", "Y", "Y", "ADA LOVELACE",
                                    "LONDON, UK", "555-0100", "555-0101", "SECRET", "20", "12", "12/21/26",
                                    "1800", minutes, "GR"};
  while (lines.size() < 52) lines.push_back(lines.size() % 2 ? "0" : "N");
  return lines;
}

// Takes the list by value, so the caller's lines stay whole. A count above the list's size would
// add empty lines instead.
std::vector<std::string> cut(std::vector<std::string> lines, size_t count) {
  lines.resize(count);
  return lines;
}

TEST(DropFile, GoodFilesOfBothKinds) {
  struct Case {
    const char* what;
    std::string text;
    DropFileKind kind;
    DropFileLine line;
    int32_t descriptor;
    int comPort;
    bool telnet;
    int minutes;
  } cases[] = {
      {"DOOR32 telnet socket", joined(door32(), "\r\n"), DropFileKind::door32Sys, DropFileLine::descriptor, 7, 1,
       true, 45},
      {"DOOR32 serial handle, LF ends", joined(door32("1", "3", "20"), "\n"), DropFileKind::door32Sys,
       DropFileLine::descriptor, 3, 1, false, 20},
      {"DOOR32 local: the handle is not read", joined(door32("0", "", "5"), "\r\n"), DropFileKind::door32Sys,
       DropFileLine::local, -1, 0, false, 5},
      {"DOOR32 handle 0: standard input", joined(door32("2", "0"), "\n"), DropFileKind::door32Sys,
       DropFileLine::descriptor, 0, 1, true, 45},
      {"DOOR32 blanks around values", joined(door32(" 2 ", "\t7 ", " 45 "), "\r\n"), DropFileKind::door32Sys,
       DropFileLine::descriptor, 7, 1, true, 45},
      {"DOOR32 line 9 without its line end", joined(cut(door32(), 8), "\r\n") + "45", DropFileKind::door32Sys,
       DropFileLine::descriptor, 7, 1, true, 45},
      {"DOOR32 ending after line 9", joined(cut(door32(), 9), "\n"), DropFileKind::door32Sys,
       DropFileLine::descriptor, 7, 1, true, 45},
      {"DOOR32 more minutes than a limit holds: cut", joined(door32("2", "7", "99999999999"), "\n"),
       DropFileKind::door32Sys, DropFileLine::descriptor, 7, 1, true, 32767},
      {"DOOR32 no time left", joined(door32("2", "7", "0"), "\n"), DropFileKind::door32Sys,
       DropFileLine::descriptor, 7, 1, true, 0},
      {"DOOR.SYS local", joined(doorSys(), "\r\n"), DropFileKind::doorSys, DropFileLine::local, -1, 0, false, 30},
      {"DOOR.SYS COM2:, LF ends", joined(doorSys("COM2:", "12"), "\n"), DropFileKind::doorSys,
       DropFileLine::comPort, -1, 2, false, 12},
      {"DOOR.SYS com1 without a colon", joined(doorSys("com1"), "\r\n"), DropFileKind::doorSys,
       DropFileLine::comPort, -1, 1, false, 30},
      {"DOOR.SYS ending after line 19", joined(cut(doorSys(), 19), "\n"), DropFileKind::doorSys,
       DropFileLine::local, -1, 0, false, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so a field the parser forgets to set cannot pass with the value
    // of the case before.
    DropFile file;
    DropFileFault fault;
    ASSERT_TRUE(parseDropFile(c.text, file, fault)) << fault.line << ": " << fault.why;
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.line, c.line);
    EXPECT_EQ(file.descriptor, c.descriptor);
    EXPECT_EQ(file.comPort, c.comPort);
    EXPECT_EQ(file.telnet, c.telnet);
    EXPECT_EQ(file.minutesLeft, c.minutes);
  }
}

TEST(DropFile, Door32sEmulationSaysWhetherTheTerminalTakesAnsi) {
  auto withEmulation = [](std::string emulation) {
    std::vector<std::string> lines = door32();
    lines[9] = emulation;
    return joined(lines, "\r\n");
  };
  // Only a plain 0, with or without blanks, marks an ASCII terminal. A missing or unreadable
  // emulation is no fault: the parse still succeeds and the flag stays false.
  struct Case {
    const char* what;
    std::string text;
    bool ascii;
  } cases[] = {
      {"0: ASCII", withEmulation("0"), true},
      {"0 in blanks", withEmulation(" 0 "), true},
      {"1: ANSI", withEmulation("1"), false},
      {"3: RIP", withEmulation("3"), false},
      {"not a number: nothing said", withEmulation("ANSI"), false},
      {"the file ends after line 9", joined(cut(door32(), 9), "\n"), false},
      {"DOOR.SYS says nothing of it", joined(doorSys(), "\r\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFile file;
    DropFileFault fault;
    ASSERT_TRUE(parseDropFile(c.text, file, fault)) << fault.line << ": " << fault.why;
    EXPECT_EQ(file.asciiTerminal, c.ascii);
  }
}

TEST(DropFile, FaultsNameTheLine) {
  struct Case {
    const char* what;
    std::string text;
    int line;
    std::string why;  // the start of the reason
  } cases[] = {
      {"empty file", "", 1, "empty"},
      {"blank first line", "\r\n2\r\n", 1, "empty"},
      {"neither kind", "hello\nworld\n", 1, "neither"},
      {"DOOR32 comm type 3", joined(door32("3"), "\n"), 1, "the comm type"},
      {"DOOR32 comm type not a number", joined(door32("2x"), "\n"), 1, "the comm type"},
      {"DOOR32 only line 1", "2\n", 2, "missing"},
      {"DOOR32 handle not a number", joined(door32("2", "COM1"), "\n"), 2, "the comm handle"},
      {"DOOR32 handle missing on a telnet line", joined(door32("2", ""), "\n"), 2, "the comm handle"},
      {"DOOR32 handle negative", joined(door32("1", "-1"), "\n"), 2, "the comm handle"},
      {"DOOR32 handle past any descriptor", joined(door32("2", "99999999999"), "\n"), 2, "the comm handle"},
      {"DOOR32 short: ends at line 8", joined(cut(door32(), 8), "\r\n"), 9, "missing"},
      {"DOOR32 minutes not a number", joined(door32("2", "7", "lots"), "\n"), 9, "the minutes left"},
      {"DOOR32 minutes negative", joined(door32("2", "7", "-5"), "\n"), 9, "the minutes left"},
      {"DOOR32 minutes blank", joined(door32("2", "7", " "), "\n"), 9, "the minutes left"},
      {"DOOR.SYS port COM9:", joined(doorSys("COM9:"), "\n"), 1, "the port"},
      {"DOOR.SYS port COMX:", joined(doorSys("COMX:"), "\n"), 1, "the port"},
      {"DOOR.SYS port COM:", joined(doorSys("COM:"), "\n"), 1, "the port"},
      {"DOOR.SYS short: ends at line 18", joined(cut(doorSys(), 18), "\r\n"), 19, "missing"},
      {"DOOR.SYS minutes not a number", joined(doorSys("COM0:", "30m"), "\n"), 19, "the minutes left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFile file;
    // A value no case contains, so the check below notices a parser that stores anything in this
    // field before it finds the fault.
    file.minutesLeft = 77;
    DropFileFault fault;
    EXPECT_FALSE(parseDropFile(c.text, file, fault));
    EXPECT_EQ(fault.line, c.line);
    // Compares only as many characters as the case gives, so the rest of the wording may change.
    EXPECT_EQ(std::string(fault.why).substr(0, c.why.size()), c.why) << fault.why;
    EXPECT_EQ(file.minutesLeft, 77) << "a fault leaves the settings alone";
  }
}

// Gives each test a folder of its own under the system's temporary directory and removes it with
// its contents afterwards.
class DropFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so tests of this class do not meet each
    // other's files.
    folder = std::filesystem::temp_directory_path() /
             ("pelto-drop-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (folder / name).string();
    // Binary mode keeps the line ends exactly as joined. The temporary stream closes at the end of
    // this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path folder;
};

// The file is stored in lower case and asked for in capitals, which on a case-sensitive file
// system needs a search of the folder.
TEST_F(DropFileOnDisk, ReadsAFileAndFindsItCaseBlind) {
  write("door32.sys", joined(door32(), "\r\n"));
  DropFile file;
  DropFileFault fault;
  ASSERT_TRUE(readDropFile((folder / "DOOR32.SYS").string().c_str(), file, fault)) << fault.why;
  EXPECT_EQ(file.descriptor, 7);
  EXPECT_TRUE(file.telnet);
}

TEST_F(DropFileOnDisk, OnlyTheFirstBytesAreRead) {
  std::vector<std::string> lines = doorSys();
  lines[19] = std::string(dropFileMaxBytes, 'x');  // a huge line after the ones used
  DropFile file;
  DropFileFault fault;
  EXPECT_TRUE(readDropFile(write("DOOR.SYS", joined(lines, "\r\n")).c_str(), file, fault)) << fault.why;
  lines = doorSys();
  lines[17] = std::string(dropFileMaxBytes, '1');  // pushes line 19 past them
  EXPECT_FALSE(readDropFile(write("DOOR.SYS", joined(lines, "\r\n")).c_str(), file, fault));
  EXPECT_EQ(fault.line, 19);
}

TEST_F(DropFileOnDisk, UnreadableFilesAreFaultsOfNoLine) {
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {(folder / "NOSUCH.SYS").string(), "cannot be read: file not found"},
      {(folder / "nodir" / "DOOR32.SYS").string(), "cannot be read: path not found"},
      {folder.string(), "cannot be read: access denied"},
  };
  for (const Case& c : cases) {
    DropFile file;
    DropFileFault fault;
    EXPECT_FALSE(readDropFile(c.path.c_str(), file, fault));
    EXPECT_EQ(fault.line, 0);
    EXPECT_EQ(std::string(fault.why), c.why) << c.path;
  }
}

TEST(DropFile, MessageIsOneLineNamingFileAndLine) {
  // Long enough for the whole messages below; the calls with sizes 8 and 1 test the cutting.
  char out[120];
  DropFileFault fault{9, "the minutes left are not a number"};
  int length = dropFileMessage("/bbs/node1/DOOR32.SYS", fault, out, sizeof out);
  EXPECT_EQ(std::string(out, size_t(length)),
            "pelto: drop file /bbs/node1/DOOR32.SYS, line 9: the minutes left are not a number");
  EXPECT_EQ(out[length], 0);
  fault = {0, "cannot be read: file not found"};
  dropFileMessage("/x/DOOR.SYS", fault, out, sizeof out);
  EXPECT_STREQ(out, "pelto: drop file /x/DOOR.SYS: cannot be read: file not found");
  // The newline and the escape byte each become one '?', while the printable "[2J" stays.
  dropFileMessage("/a\nb\x1b[2J", fault, out, sizeof out);
  EXPECT_STREQ(out, "pelto: drop file /a?b?[2J: cannot be read: file not found") << "no controls from a path";
  // The size includes the closing zero, so 8 leaves room for 7 characters and 1 for none. The
  // result is the length actually written, not the length the full message would have.
  EXPECT_EQ(dropFileMessage("/x", fault, out, 8), 7);
  EXPECT_STREQ(out, "pelto: ");
  EXPECT_EQ(dropFileMessage("/x", fault, out, 1), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
