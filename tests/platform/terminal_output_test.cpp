// The local terminal's output as the terminal receives it: batches written by a
// thread of their own while the program goes on drawing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/code_pages.h"
#include "platform/host/pty_pair.h"
#include "platform/host/terminal.h"
#include "platform/machine.h"
#include "platform/memory/memory.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {

// Standard input and output on a pseudo-terminal's slave for the length of a
// test, with a reader on its master, as a terminal has; both are put back on
// every way out of the test.
struct TerminalOnPty {
  PtyPair pair;
  int savedInput = -1;
  int savedOutput = -1;
  std::string received;
  std::atomic<bool> stop{false};
  std::thread reader;

  ~TerminalOnPty() {
    putBack();
    stop = true;
    if (reader.joinable()) reader.join();
    ptyClose(pair);
  }
  bool open() {
    if (!ptyOpen(pair)) return false;
    std::fflush(stdout);
    savedInput = ::dup(STDIN_FILENO);
    savedOutput = ::dup(STDOUT_FILENO);
    return ::dup2(pair.keeper, STDIN_FILENO) >= 0 && ::dup2(pair.keeper, STDOUT_FILENO) >= 0;
  }
  // Reads until the mark has come, or nothing has for 10 s.
  void read(const std::string& mark) {
    reader = std::thread([this, mark] {
      char buffer[65536];
      for (int quiet = 0; quiet < 100 && !stop && received.find(mark) == std::string::npos;) {
        int n = ptyRead(pair, buffer, sizeof buffer, 100);
        if (n > 0) received.append(buffer, size_t(n));
        else ++quiet;
      }
    });
  }
  void putBack() {
    if (savedInput >= 0) ::dup2(savedInput, STDIN_FILENO);
    if (savedOutput >= 0) ::dup2(savedOutput, STDOUT_FILENO);
    if (savedInput >= 0) ::close(savedInput);
    if (savedOutput >= 0) ::close(savedOutput);
    savedInput = savedOutput = -1;
  }
  void finish() {
    putBack();
    if (reader.joinable()) reader.join();
  }
};

void drawLine(int i) {
  char text[41];
  std::snprintf(text, sizeof text, "line %05d of the member, and some more.", i);
  videoSetCursor(22, 0);
  videoWriteRun(reinterpret_cast<const uint8_t*>(text), 40, 7);
  videoScrollUp(0, 22, 7);
  videoEndOfWrite();
}

// The way out runs the restore hooks once a process: this is the one test here
// that ends the terminal. A batch draws the screen as it stands, so lines
// scrolled past within one are never sent; those that are come once each, in
// order, and the last screenful is all there before the reset.
TEST(TerminalOutput, LinesDrawnReachTheTerminalOnceInOrderAndTheLastScreenBeforeTheReset) {
  platformStartMemory(25);
  TerminalOnPty terminal;
  ASSERT_TRUE(terminal.open());
  const std::string resetMark = "\033[0m\033[r\033[?7h";
  // Read while the program draws, as a terminal does: the writes must not wait for
  // a reader that only comes at the end.
  terminal.read(resetMark);

  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  ASSERT_GT(terminalStart(true), 0);
  videoReset(terminalGridRows());
  // Many batches' worth: 20000 lines of 40 bytes and their scrolls.
  constexpr int lines = 20000;
  for (int i = 0; i < lines; ++i) drawLine(i);
  // The way out: what was drawn goes first, then the reset.
  platformRunRestoreHooks();
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  videoSetDrawer(nullptr);
  terminal.finish();
  const std::string& received = terminal.received;

  size_t reset = received.find(resetMark);
  ASSERT_NE(reset, std::string::npos) << "the terminal was not put back";
  int last = -1;
  for (size_t p = received.find("line "); p < reset; p = received.find("line ", p + 1)) {
    int number = std::atoi(received.c_str() + p + 5);
    ASSERT_GT(number, last) << "a line came twice or out of order";
    last = number;
  }
  size_t at = 0;
  // The window is rows 0-22: its last 22 lines stand above the blank row scrolled in.
  for (int i = lines - 22; i < lines; ++i) {
    char text[41];
    std::snprintf(text, sizeof text, "line %05d of the member, and some more.", i);
    size_t found = received.find(text, at);
    ASSERT_NE(found, std::string::npos) << "line " << i << " of the last screen is missing or out of order";
    ASSERT_LT(found, reset) << "line " << i << " came after the reset";
    at = found + 40;
  }
}

// What the terminal receives for cells of archives' code pages on a UTF-8
// terminal: a Shift_JIS pair as one double-width glyph, a pair whose trail is
// written over as "?" and the new cell, Latin-1 letters as themselves and its C1
// controls as "?".
TEST(TerminalOutput, CellsOfEachCodePageAsTheirCharacters) {
  platformStartMemory(25);
  TerminalOnPty terminal;
  ASSERT_TRUE(terminal.open());
  terminal.read("END!");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ASSERT_GT(terminalStart(true), 0);
  videoReset(terminalGridRows());
  auto write = [](TextPage page, int row, int column, const char* text) {
    textPage = page;
    videoSetCursor(row, column);
    videoWriteRun(reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), 7);
    videoEndOfWrite();
    // A batch each, so that what a later write cuts has reached the terminal.
    terminalFlush();
  };
  write(TextPage::shiftJis, 0, 0, "\x93\xfa" "A");
  write(TextPage::cp437, 0, 1, "x");
  write(TextPage::latin1, 1, 0, "caf\xe9 \x9b");
  write(TextPage::shiftJis, 2, 0, "\xb6\x85\x40");
  write(TextPage::shiftJis, 3, 0, "\x93\xfa");
  write(TextPage::cp437, 3, 0, "y");
  write(TextPage::cp437, 4, 0, "END!");
  terminalFlush();
  // A second batch waits for the writer to send the first.
  write(TextPage::cp437, 5, 0, ".");
  terminalFlush();
  terminal.finish();
  textPage = TextPage::cp437;
  videoSetDrawer(nullptr);
  const std::string& received = terminal.received;
  size_t pair = received.find("\xe6\x97\xa5" "A");
  ASSERT_NE(pair, std::string::npos) << received;
  EXPECT_NE(received.find("?x", pair), std::string::npos) << "the lead left alone is redrawn";
  EXPECT_NE(received.find("caf\xc3\xa9 ?"), std::string::npos);
  EXPECT_NE(received.find("\xef\xbd\xb6??"), std::string::npos) << "katakana, and a pair code page 932 lacks";
  EXPECT_NE(received.find("y?"), std::string::npos) << "the trail left alone is redrawn";
}

}  // namespace
