#include "tests/support/fake_call.h"

#include "caller/caller.h"
#include "console/console.h"
#include "platform/process.h"
#include "platform/video.h"
#include "util/call_state.h"

void startFakeCall(int rows) {
  platformStartFake(rows);
  resetCallState();
  comPort = 0;
  inputLine.clear();
  inputWord.clear();
  multitaskerKind = multitaskerUnknown;
  screenInit();
  startCallerIo();
}

std::string screenRow(int row) {
  char text[videoColumns + 1];
  videoRowText(row - 1, text);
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
