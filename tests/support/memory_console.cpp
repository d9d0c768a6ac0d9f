/*
 * Starts the memory platform and console in order, then reads the screen back as trimmed text for
 * comparison.
 */
#include "tests/support/memory_console.h"

#include "console/console.h"
#include "platform/memory/memory.h"
#include "platform/video.h"
#include "util/call_state.h"

void startMemoryConsole(int rows) {
  platformStartMemory(rows);
  resetCallState();
  screenInit();
}

std::string screenRow(int row) {
  // One byte more than the columns, for the closing zero that std::string needs.
  char text[videoColumns + 1];
  memoryRowText(row - 1, text);
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string screenText() {
  std::string all;
  for (int r = 1; r <= videoRows(); ++r) {
    all += screenRow(r);
    all += '\n';
  }
  while (!all.empty() && (all.back() == '\n')) all.pop_back();
  return all;
}
