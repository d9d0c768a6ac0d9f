// The page pause ("More:"): the one place outside the questions of the viewer
// where the call waits for an answer.
#include "caller/caller.h"
#include "util/call_state.h"

bool pageCheck() {
  checkTime();
  if (callEnded || pageLineCount >= pageStopLevel) return true;
  if (pageLineCount < pageLength) return false;
  showMinutesLeft();
  showPrompt("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
  readAndErase(56);
  pageLineCount = 1;
  nextWord();
  if (inputWord.at(1) == 'N' || callEnded) {
    if (inputWord.at(2) == 'S') {
      pageLineCount = pageNonStopLevel;
      return false;
    }
    pageLineCount = pageStopLevel;
    return true;
  }
  return false;
}
